#include "platform/problem.h"

std::string TProblem::Text() const
{
    if (why.empty()) {
        return what;
    }
    return what.empty() ? why : what + ": " + why;
}

TProblem TProblem::Within(std::string outer) const
{
    return TProblem(std::move(outer), Text(), advice, kind);
}
