#pragma once
// The clock the Win32 window installs for its lifetime: every wait of the
// core (the sequence's pauses, the USB receive refill, detection's listing
// waits) keeps the window's message queue serviced, so the window repaints
// and Windows never marks it "not responding" during an upgrade.
//
// While a wait pumps, what the user does is dropped (keyboard and mouse
// input, on the client and on the frame), and timer ticks stay queued: a tick
// that falls due during a handler is delivered after it, as one tick. All
// other messages (painting, posted and sent messages) are dispatched. The
// window itself refuses a close and ignores commands while a handler runs.

#include <windows.h>

#include <cstdint>

#include "platform/clock.h"

class TMessagePumpClock final : public TClock {
public:
    // Waits on `inner` (the system clock in the program, a virtual one in a
    // test), pumping the queue of the thread that made this clock between
    // slices of at most PUMP_SLICE_MICROS. Waits on other threads only sleep.
    explicit TMessagePumpClock(TClock& inner);

    std::uint64_t NowMicros() override { return inner_.NowMicros(); }
    void SleepMicros(std::uint64_t micros) override;

    // Removes every queued message but timer ticks: input is dropped, the
    // rest is dispatched. A WM_QUIT met here is posted again for the loop
    // that owns it. Returns the number of messages dispatched.
    static int PumpPending();

    static constexpr std::uint64_t PUMP_SLICE_MICROS = 10'000;

private:
    TClock& inner_;
    DWORD thread_;
};

// Whether `message` is the user's input: keys, mouse on the client area or
// on the frame.
bool IsUserInput(UINT message);
