#pragma once
// The one clock seam. Everything that waits (the fixed pauses of an upgrade,
// the USB receive refill, the simulated device's wire time) waits here, so a
// test can install a virtual clock on which a whole upgrade runs in
// milliseconds and its link time is still known exactly.

#include <cstdint>

class TClock {
public:
    virtual ~TClock() = default;
    // Monotonic time in microseconds since an arbitrary origin.
    virtual std::uint64_t NowMicros() = 0;
    // Blocks the caller for `micros` (real clock) or advances time (virtual).
    virtual void SleepMicros(std::uint64_t micros) = 0;
};

// Real time: std::chrono::steady_clock and std::this_thread::sleep_for.
class TSystemClock final : public TClock {
public:
    std::uint64_t NowMicros() override;
    void SleepMicros(std::uint64_t micros) override;
};

// Time that moves only when someone sleeps on it or advances it. Not
// thread-safe: tests drive it from one thread.
class TVirtualClock final : public TClock {
public:
    explicit TVirtualClock(std::uint64_t startMicros = 0) : now_(startMicros) {}
    std::uint64_t NowMicros() override { return now_; }
    void SleepMicros(std::uint64_t micros) override;
    void Advance(std::uint64_t micros) { now_ += micros; }
    // Total time slept on this clock and the number of sleeps, for tests
    // that count the pauses of a sequence.
    std::uint64_t SleptMicros() const { return slept_; }
    std::uint64_t SleepCount() const { return sleeps_; }

private:
    std::uint64_t now_;
    std::uint64_t slept_ = 0;
    std::uint64_t sleeps_ = 0;
};

// The clock in force; the system clock unless one was installed.
TClock& CurrentClock();
// Installs `clock` (nullptr restores the system clock); returns the previous
// one. The caller keeps ownership and must outlive its installation.
TClock* InstallClock(TClock* clock);

// The pause the upgrade's fixed waits take: blocks `milliseconds` on the
// current clock. Not named Sleep, so that Win32's Sleep(DWORD) is never
// silently replaced by it in a file that sees both.
void ClockSleep(std::uint32_t milliseconds);
// Microseconds on the current clock.
std::uint64_t NowMicros();

// Installs a clock for one scope and restores the previous one after it.
class TScopedClock {
public:
    explicit TScopedClock(TClock& clock) : previous_(InstallClock(&clock)) {}
    ~TScopedClock() { InstallClock(previous_); }
    TScopedClock(const TScopedClock&) = delete;
    TScopedClock& operator=(const TScopedClock&) = delete;

private:
    TClock* previous_;
};
