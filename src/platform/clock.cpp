/*
 * Routes ClockSleep and NowMicros through one replaceable clock pointer, which falls back to the
 * system clock while it is null.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

std::uint64_t TSystemClock::NowMicros()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

void TSystemClock::SleepMicros(std::uint64_t micros)
{
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

void TVirtualClock::SleepMicros(std::uint64_t micros)
{
    // Returns at once: a 150 ms ClockSleep adds 150000 here.
    now_ += micros;
    slept_ += micros;
    ++sleeps_;
}

namespace {
TSystemClock systemClock;
TClock* installed = nullptr;
}  // namespace

TClock& CurrentClock()
{
    return installed != nullptr ? *installed : systemClock;
}

TClock* InstallClock(TClock* clock)
{
    TClock* previous = installed;
    installed = clock;
    return previous;
}

void ClockSleep(std::uint32_t milliseconds)
{
    // Widened before multiplying, since the product would wrap in 32 bits above 4294967 ms.
    CurrentClock().SleepMicros(std::uint64_t{milliseconds} * 1000);
}

std::uint64_t NowMicros()
{
    return CurrentClock().NowMicros();
}
