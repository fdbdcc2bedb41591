/*
 * Checks how a failure is described and carried upwards. A TProblem holds what failed, its cause,
 * advice and a kind; Text joins the first two with a colon, and Within wraps one problem in a
 * wider one. TResult and TDone then carry a problem in place of a success.
 */
#include "platform/problem.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Problem, TextJoinsWhatAndWhyAndDropsWhatIsMissing)
{
    struct TCase {
        TProblem problem;
        std::string text;
    };
    const TCase cases[] = {
        {TProblem("the station log cannot be opened", "permission denied"),
         "the station log cannot be opened: permission denied"},
        {TProblem("the station log cannot be opened"), "the station log cannot be opened"},
        {TProblem("", "permission denied"), "permission denied"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(c.problem.Text(), c.text);
    }
}

// Each Within turns the whole text so far into the new cause, so two calls give three parts,
// outermost first.
TEST(Problem, WithinMakesTheInnerTextTheCauseAndKeepsAdviceAndKind)
{
    const TProblem inner("disk I/O error", "", "free some space", 3);
    const TProblem outer = inner.Within("the station log cannot be opened")
                               .Within("the station cannot start");
    EXPECT_EQ(outer.Text(),
              "the station cannot start: the station log cannot be opened: disk I/O error");
    EXPECT_EQ(outer.advice, "free some space");
    EXPECT_EQ(outer.kind, 3);
}

TEST(Problem, AResultHoldsEitherItsValueOrItsProblem)
{
    TResult<int> good = 7;
    ASSERT_TRUE(good);
    EXPECT_EQ(good.Value(), 7);

    TResult<int> bad = TProblem("no image");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.Problem().what, "no image");

    // With no value to hold, a default-constructed TDone means success.
    TDone done;
    EXPECT_TRUE(done);
    TDone failed = TProblem("no record");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.Problem().Text(), "no record");
}

}  // namespace
