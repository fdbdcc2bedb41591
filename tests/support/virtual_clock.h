#pragma once
// Virtual-clock helpers: the simulated library's (and a simulated device's)
// time source reading the clock the host waits on, so that both sides of a
// test share one virtual time.

#include <cstdint>

#include "platform/clock.h"

// A KorvatSimTimeSource over a TClock passed as `clock`.
inline std::uint64_t VirtualClockNow(void* clock)
{
    return static_cast<TClock*>(clock)->NowMicros();
}
