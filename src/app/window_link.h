#pragma once
// The window's device link for one handler's run of the sequence: on a
// serial port (the COM path or the serial route) the bytes of each frame go
// to the port in one write instead of one each, as in korvat-flash, the same
// bytes in the same order and the same waits. Reads stay one byte each: the
// dialogue is split between handlers (the click's phase 0, Timer1's phase 1)
// and bytes read ahead would be held by a link that is gone when the next
// handler reads. On USB, or when a byte link is already installed (a test's
// scripted link, an outer run), nothing changes.
// The header names no link type, so the Win32 window can include it beside
// <windows.h>.

#include <memory>

class TWindowLinkRun {
public:
    // Installs the batching link when it applies (see above).
    TWindowLinkRun();
    // Hands over what is held, so no byte waits past the handler, and puts
    // back the link that was installed before.
    ~TWindowLinkRun();
    TWindowLinkRun(const TWindowLinkRun&) = delete;
    TWindowLinkRun& operator=(const TWindowLinkRun&) = delete;

private:
    struct TState;
    std::unique_ptr<TState> state_;
};
