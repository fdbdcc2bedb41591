// The outcomes' words are what scripts and old logs hold: each outcome has
// its own, and each word reads back as its outcome.

#include "station/outcome.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(Outcome, EachWordIsOneOutcomesAndReadsBack)
{
    const struct {
        TOutcome outcome;
        const char* word;
    } cases[] = {
        {TOutcome::SUCCESS, "success"},       {TOutcome::PROGRAMMING_ERROR, "programming error"},
        {TOutcome::NO_DEVICE, "no device"},   {TOutcome::BAD_INPUT, "bad input"},
        {TOutcome::INTERRUPTED, "interrupted"}, {TOutcome::HUNG, "hung"},
        {TOutcome::CRASHED, "crashed"},       {TOutcome::REFUSED, "refused"},
        {TOutcome::RUNNING, "running"},       {TOutcome::CUT_OFF, "cut off"},
        {TOutcome::UNKNOWN, "unknown"},
    };
    std::set<std::string> words;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.word);
        EXPECT_STREQ(OutcomeWord(each.outcome), each.word);
        EXPECT_EQ(OutcomeOfWord(each.word), each.outcome);
        words.insert(each.word);
    }
    EXPECT_EQ(words.size(), std::size(cases));
    EXPECT_FALSE(OutcomeOfWord("Success"));
    EXPECT_FALSE(OutcomeOfWord(""));
}
