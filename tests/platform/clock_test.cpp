/*
 * Checks that a virtual clock is the current one while its TScopedClock lives, that sleeping
 * merely advances it, and that an inner scope hands back the outer clock.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

TEST(VirtualClock, SleepAdvancesTimeAndCountsPauses)
{
    TVirtualClock clock(5);
    TScopedClock scoped(clock);
    ClockSleep(300);
    ClockSleep(150);
    // Sleeps are in milliseconds and the clock in microseconds: 5 + (300 + 150) * 1000.
    EXPECT_EQ(NowMicros(), 5u + 450'000u);
    EXPECT_EQ(clock.SleptMicros(), 450'000u);
    EXPECT_EQ(clock.SleepCount(), 2u);
    clock.Advance(7);
    EXPECT_EQ(NowMicros(), 450'012u);
}

TEST(VirtualClock, ScopeRestoresTheClockBefore)
{
    TVirtualClock outer(1000);
    TScopedClock a(outer);
    {
        TVirtualClock inner(2000);
        TScopedClock b(inner);
        EXPECT_EQ(NowMicros(), 2000u);
    }
    EXPECT_EQ(&CurrentClock(), &outer);
}
