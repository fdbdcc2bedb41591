#pragma once
// The clock the Win32 window installs for its lifetime: every wait of the
// core (the sequence's pauses, the USB receive refill, detection's listing
// waits) keeps the window's message queue serviced, so the window repaints
// and Windows never marks it "not responding" during an upgrade.
//
// What the user does inside a wait follows the window's current policy:
//  - DROP, while an upgrade runs: input meant for the client area (keys,
//    clicks, the wheel) is removed unhandled, so none of it reaches a handler
//    when the run is over; input on the frame (the title bar, the borders)
//    is dispatched, so the user can move the window and the window manager
//    works. A close reaches the window, which refuses it.
//  - HOLD, in every other handler (detection, a port choice): all input
//    stays queued and is handled after the handler returns, as the Qt
//    window, which handles nothing inside those waits, does.
// Timer ticks always stay queued: a tick that falls due during a handler is
// delivered after it, as one tick. All other messages (painting, posted and
// sent messages) are dispatched.

#include <windows.h>

#include <cstdint>

#include "platform/clock.h"

enum class TInputPolicy { HOLD, DROP };

class TMessagePumpClock final : public TClock {
public:
    // Waits on `inner` (the system clock in the program, a virtual one in a
    // test), pumping the queue of the thread that made this clock between
    // slices of at most PUMP_SLICE_MICROS. Waits on other threads only sleep.
    explicit TMessagePumpClock(TClock& inner);

    std::uint64_t NowMicros() override { return inner_.NowMicros(); }
    void SleepMicros(std::uint64_t micros) override;

    // The policy for input met by the waits from now on (HOLD at first).
    // Returns the one it replaces.
    TInputPolicy SetInputPolicy(TInputPolicy policy);
    TInputPolicy InputPolicy() const { return policy_; }

    // Removes every queued message but timer ticks and, under HOLD, the
    // user's input; under DROP client-area input is removed unhandled. The
    // rest is dispatched. A WM_QUIT met here is posted again for the loop
    // that owns it. Returns the number of messages dispatched.
    static int PumpPending(TInputPolicy policy = TInputPolicy::DROP);

    static constexpr std::uint64_t PUMP_SLICE_MICROS = 10'000;

private:
    TClock& inner_;
    DWORD thread_;
    TInputPolicy policy_ = TInputPolicy::HOLD;
};

// Whether `message` is the user's input: keys, mouse on the client area or
// on the frame.
bool IsUserInput(UINT message);
// Whether `message` is input on the window's frame (the non-client area).
bool IsFrameInput(UINT message);
