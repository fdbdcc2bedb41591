#include "gui/win32/message_pump_clock.h"

#include <algorithm>

bool IsUserInput(UINT message)
{
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
           (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK) ||
           message == WM_NCMOUSEHOVER || message == WM_NCMOUSELEAVE;
}

TMessagePumpClock::TMessagePumpClock(TClock& inner) : inner_(inner), thread_(GetCurrentThreadId()) {}

int TMessagePumpClock::PumpPending()
{
    int dispatched = 0;
    bool quit = false;
    int quitCode = 0;
    MSG msg;
    // Two ranges around WM_TIMER: ticks wait for the handler to return.
    const UINT ranges[2][2] = {{0, WM_TIMER - 1}, {WM_TIMER + 1, 0xFFFFFFFFu}};
    for (const auto& range : ranges) {
        while (PeekMessageA(&msg, nullptr, range[0], range[1], PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int>(msg.wParam);
                break;
            }
            if (IsUserInput(msg.message)) {
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            ++dispatched;
        }
    }
    if (quit) {
        PostQuitMessage(quitCode);
    }
    return dispatched;
}

void TMessagePumpClock::SleepMicros(std::uint64_t micros)
{
    if (GetCurrentThreadId() != thread_) {
        inner_.SleepMicros(micros);
        return;
    }
    const std::uint64_t due = inner_.NowMicros() + micros;
    for (;;) {
        PumpPending();
        const std::uint64_t now = inner_.NowMicros();
        if (now >= due) {
            return;
        }
        inner_.SleepMicros(std::min(due - now, PUMP_SLICE_MICROS));
    }
}
