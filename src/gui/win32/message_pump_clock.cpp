/*
 * Keeps a thread's message queue serviced while code on that thread waits. A wait is cut into
 * slices, and before each one the pending messages are taken by type ranges that the input policy
 * selects. Input outside the ranges stays queued; the policy is read again at each slice, so a
 * change made by a dispatched message applies from the next.
 */
#include "gui/win32/message_pump_clock.h"

#include <algorithm>
#include <array>

namespace {

// The messages a pump under HOLD takes: everything but the user's input and
// WM_TIMER, as PeekMessage's inclusive ranges (sorted, disjoint).
constexpr std::array<std::array<UINT, 2>, 6> HOLD_RANGES{{
    {0, WM_NCMOUSEMOVE - 1},
    {WM_NCXBUTTONDBLCLK + 1, WM_KEYFIRST - 1},
    {WM_KEYLAST + 1, WM_TIMER - 1},
    {WM_TIMER + 1, WM_MOUSEFIRST - 1},
    {WM_MOUSELAST + 1, WM_NCMOUSEHOVER - 1},
    {WM_MOUSELEAVE + 1, 0xFFFFFFFFu},
}};
// Under DROP: everything but WM_TIMER; input is sorted out as it comes.
constexpr std::array<std::array<UINT, 2>, 2> DROP_RANGES{{
    {0, WM_TIMER - 1},
    {WM_TIMER + 1, 0xFFFFFFFFu},
}};

}  // namespace

bool IsFrameInput(UINT message)
{
    // The hover and leave messages lie outside the contiguous button range, so they are tested by
    // name.
    return (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK) || message == WM_NCMOUSEHOVER ||
           message == WM_NCMOUSELEAVE;
}

bool IsUserInput(UINT message)
{
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_MOUSEHOVER ||
           message == WM_MOUSELEAVE || IsFrameInput(message);
}

TMessagePumpClock::TMessagePumpClock(TClock& inner) : inner_(inner), thread_(GetCurrentThreadId()) {}

TInputPolicy TMessagePumpClock::SetInputPolicy(TInputPolicy policy)
{
    const TInputPolicy previous = policy_;
    policy_ = policy;
    return previous;
}

int TMessagePumpClock::PumpPending(TInputPolicy policy)
{
    int dispatched = 0;
    bool quit = false;
    int quitCode = 0;
    MSG msg;
    const auto pumpRange = [&](UINT first, UINT last) {
        while (!quit && PeekMessageA(&msg, nullptr, first, last, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int>(msg.wParam);
                break;
            }
            if (IsUserInput(msg.message) && !IsFrameInput(msg.message)) {
                continue;  // only DROP's ranges let client input through
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            ++dispatched;
        }
    };
    // Ranges are drained one after another, so a posted message in a later range waits even if it
    // arrived first.
    if (policy == TInputPolicy::HOLD) {
        for (const auto& range : HOLD_RANGES) {
            pumpRange(range[0], range[1]);
        }
    } else {
        for (const auto& range : DROP_RANGES) {
            pumpRange(range[0], range[1]);
        }
    }
    // Posted again only once pumping has stopped, or the loop above would meet its own WM_QUIT.
    if (quit) {
        PostQuitMessage(quitCode);
    }
    return dispatched;
}

void TMessagePumpClock::SleepMicros(std::uint64_t micros)
{
    // PeekMessage reads the calling thread's queue, so another thread could not service the
    // window's.
    if (GetCurrentThreadId() != thread_) {
        inner_.SleepMicros(micros);
        return;
    }
    // Fixed before pumping, so time spent dispatching counts toward the wait. With idle queues,
    // 25000 sleeps 10000, 10000 and 5000; zero still pumps once.
    const std::uint64_t due = inner_.NowMicros() + micros;
    for (;;) {
        PumpPending(policy_);
        const std::uint64_t now = inner_.NowMicros();
        if (now >= due) {
            return;
        }
        inner_.SleepMicros(std::min(due - now, PUMP_SLICE_MICROS));
    }
}
