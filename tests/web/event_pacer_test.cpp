// The slots event's pacing: a burst of progress is one event now and its
// latest state at the interval's end; what must be seen at once is not held.

#include "web/event_pacer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::uint64_t INTERVAL = 250000;

TEST(EventPacer, ABurstIsSentOnceNowAndItsLatestStateAtTheIntervalsEnd)
{
    // Each step: a change ('c'), an out-of-turn event ('s') or a look for a
    // held one ('d'), at a time; and whether an event goes.
    struct TStep {
        char what;
        std::uint64_t at;
        bool sends;
    };
    const struct {
        const char* name;
        std::vector<TStep> steps;
    } cases[] = {
        {"the first change goes at once, also at time 0",
         {{'c', 0, true}, {'d', 0, false}}},
        {"changes within the interval are held, then one goes",
         {{'c', 1000, true},
          {'c', 2000, false},
          {'c', 200000, false},
          {'d', 250999, false},
          {'d', 251000, true},
          {'d', 600000, false}}},
        {"nothing held: nothing is due",
         {{'c', 1000, true}, {'d', 900000, false}}},
        {"a change after a quiet interval goes at once",
         {{'c', 1000, true}, {'c', 251000, true}, {'c', 260000, false}}},
        {"an event out of turn carries what was held and starts the interval",
         {{'c', 1000, true},
          {'c', 2000, false},
          {'s', 3000, true},
          {'c', 100000, false},
          {'d', 252999, false},
          {'d', 253000, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TEventPacer pacer(INTERVAL);
        for (const TStep& step : c.steps) {
            SCOPED_TRACE(std::string(1, step.what) + " at " + std::to_string(step.at));
            bool sent = true;
            if (step.what == 'c') {
                sent = pacer.Change(step.at);
            } else if (step.what == 'd') {
                sent = pacer.Due(step.at);
            } else {
                pacer.Sent(step.at);
            }
            EXPECT_EQ(sent, step.sends);
        }
    }
}

}  // namespace
