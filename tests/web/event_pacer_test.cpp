// The slots event's pacing: a burst of progress is one event now and its
// latest state at the interval's end; what must be seen at once is not held.

#include "web/event_pacer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

constexpr std::uint64_t INTERVAL = 250000;

TEST(EventPacer, ABurstIsSentOnceNowAndItsLatestStateAtTheIntervalsEnd)
{
    // Each step: a change (c), an event out of turn (s) or a look for a held
    // change (d), at a time in microseconds; then whether an event goes (+)
    // or not (-).
    const struct {
        const char* name;
        const char* steps;
    } cases[] = {
        {"the first change goes at once, also at time 0", "c0+ d0-"},
        {"changes within the interval are held, then one goes",
         "c1000+ c2000- c200000- d250999- d251000+ d600000-"},
        {"nothing held: nothing is due", "c1000+ d900000-"},
        {"a change after a quiet interval goes at once", "c1000+ c251000+ c260000-"},
        {"an event out of turn carries what was held and starts the interval",
         "c1000+ c2000- s3000+ c100000- d252999- d253000+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TEventPacer pacer(INTERVAL);
        std::istringstream steps(c.steps);
        for (std::string step; steps >> step;) {
            SCOPED_TRACE(step);
            const std::uint64_t at = std::stoull(step.substr(1, step.size() - 2));
            bool sent = true;
            if (step[0] == 'c') {
                sent = pacer.Change(at);
            } else if (step[0] == 'd') {
                sent = pacer.Due(at);
            } else {
                pacer.Sent(at);
            }
            EXPECT_EQ(sent, step.back() == '+');
        }
    }
}

}  // namespace
