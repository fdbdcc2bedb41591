#pragma once
// The clock the window installs while an upgrade runs. The sequence's waits
// keep their length and their order, but the window's events are handled
// inside them: it repaints, follows a move and answers the window manager's
// pings, so the desktop never takes it for a window that stopped answering.
//
// Decision: the events are handled inside the waits, on the GUI thread,
// rather than running the sequence on a worker thread. The sequence, the
// device link and the USB detection share process-wide state without locks;
// one thread keeps that sound and keeps every wait exactly where it was, and
// the core needs no change. What must not run inside a wait (input, a close,
// the window's own timer ticks) is held back by the window's event filter
// (TForm1), not by this clock.

#include "platform/clock.h"

#include <cstdint>

class TEventLoopClock final : public TClock {
public:
    // `inner` tells the time and sleeps; events are handled at least every
    // `sliceMicros` of a wait. `inner` must outlive this clock.
    TEventLoopClock(TClock& inner, std::uint64_t sliceMicros) : inner_(inner), slice_(sliceMicros) {}

    std::uint64_t NowMicros() override { return inner_.NowMicros(); }
    // Handles the pending events, then sleeps on the inner clock in slices of
    // at most sliceMicros until `micros` have passed on it, handling the
    // events that arrived after each slice. On a virtual inner clock the
    // slices add up to exactly `micros`; on the real one the wait ends at the
    // first moment at or after its end, as a plain sleep would.
    void SleepMicros(std::uint64_t micros) override;

private:
    TClock& inner_;
    std::uint64_t slice_;
};
