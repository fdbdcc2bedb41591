// The outcomes' words are what scripts and old logs hold: each outcome has
// its own, and each word reads back as its outcome; and how each counts.

#include "station/outcome.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// An operator's stop counts as neither a success nor a failure.
TEST(Outcome, EachWordIsOneOutcomesAndReadsBackAndEachCountsItsWay)
{
    using T = TOutcomeTally;
    const struct {
        TOutcome outcome;
        const char* word;
        TOutcomeTally tally;
    } cases[] = {
        {TOutcome::SUCCESS, "success", T::SUCCEEDED},
        {TOutcome::PROGRAMMING_ERROR, "programming error", T::FAILED},
        {TOutcome::NO_DEVICE, "no device", T::FAILED},
        {TOutcome::BAD_INPUT, "bad input", T::FAILED},
        {TOutcome::INTERRUPTED, "interrupted", T::STOPPED},
        {TOutcome::HUNG, "hung", T::FAILED},
        {TOutcome::CRASHED, "crashed", T::FAILED},
        {TOutcome::REFUSED, "refused", T::UNCOUNTED},
        {TOutcome::RUNNING, "running", T::UNCOUNTED},
        {TOutcome::CUT_OFF, "cut off", T::FAILED},
        {TOutcome::UNKNOWN, "unknown", T::FAILED},
    };
    std::set<std::string> words;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.word);
        EXPECT_STREQ(OutcomeWord(each.outcome), each.word);
        EXPECT_EQ(OutcomeOfWord(each.word), each.outcome);
        EXPECT_EQ(OutcomeTally(each.outcome), each.tally);
        words.insert(each.word);
    }
    EXPECT_EQ(words.size(), std::size(cases));
    EXPECT_FALSE(OutcomeOfWord("Success"));
    EXPECT_FALSE(OutcomeOfWord(""));
}
