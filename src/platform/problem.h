#pragma once
// The one way a layer says that something could not be done, beside the
// fixed integer codes (the byte link's 1/0/-1, the result codes, the exit
// statuses): what failed, why, and what the user can do. Each layer that
// passes a problem up puts its own context in front (`Within`), and the
// front end prints it once, in its own words and manner (fwupd's
// g_prefix_error, qFlipper's "Failed to start RPC session: %1").
// Header-only: every part may include it (cmake/CheckIncludes.cmake), the
// image readers too, which link nothing of platform/.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

struct TProblem {
    TProblem() = default;
    explicit TProblem(std::string what, std::string why = {}, std::string advice = {},
                      int kind = 0)
        : what(std::move(what)), why(std::move(why)), advice(std::move(advice)), kind(kind)
    {
    }

    // What could not be done: "the station log cannot be opened".
    std::string what;
    // The cause, from the layer that met it: "/srv/log.sqlite: permission
    // denied". May be empty.
    std::string why;
    // What the user can do about it, in the layer's terms; a front end may
    // add its own (an option to give). May be empty.
    std::string advice;
    // The layer's own kind of fault where callers act on it (a
    // TCentralFault's value, say); 0 where there is none.
    int kind = 0;
    // The line of the input it is about, for a front end that names the
    // place its own way ("FILE:LINE"); 0 where no line is meant.
    std::int32_t line = 0;
    // More of the same, one line each, for the front end to show after the
    // problem (a file's other records refused for the same reason).
    std::vector<std::string> details;

    // A problem about line `line` of the input: `what` is wrong there.
    static TProblem AtLine(std::int32_t line, std::string what)
    {
        TProblem problem(std::move(what));
        problem.line = line;
        return problem;
    }

    // "what: why", or whichever of the two is given.
    std::string Text() const
    {
        if (why.empty()) {
            return what;
        }
        return what.empty() ? why : what + ": " + why;
    }
    // This problem as the cause of `outer`: outer becomes the what, and this
    // text the why; the advice, the kind and the line stay.
    TProblem Within(std::string outer) const
    {
        TProblem outerProblem(std::move(outer), Text(), advice, kind);
        outerProblem.line = line;
        outerProblem.details = details;
        return outerProblem;
    }
};

// A value, or the problem that kept it from being made. Test it before
// reading either side: reading the side it does not hold is a defect.
template <class T>
class [[nodiscard]] TResult {
public:
    TResult(T value) : state_(std::move(value)) {}
    TResult(TProblem problem) : state_(std::move(problem)) {}

    explicit operator bool() const { return state_.index() == 0; }
    T& Value() { return std::get<0>(state_); }
    const T& Value() const { return std::get<0>(state_); }
    const TProblem& Problem() const { return std::get<1>(state_); }

private:
    std::variant<T, TProblem> state_;
};

// Done, or the problem that stopped it.
template <>
class [[nodiscard]] TResult<void> {
public:
    TResult() = default;
    TResult(TProblem problem) : problem_(std::move(problem)) {}

    explicit operator bool() const { return !problem_.has_value(); }
    const TProblem& Problem() const { return *problem_; }

private:
    std::optional<TProblem> problem_;
};

using TDone = TResult<void>;
