// TInterruptGuard on Linux: sigaction for SIGINT, SIGTERM and SIGHUP.

#include "cli/interruption.h"

#include <csignal>

static_assert(INTERRUPT_SIGHUP == SIGHUP && INTERRUPT_SIGINT == SIGINT &&
              INTERRUPT_SIGTERM == SIGTERM);

namespace {

constexpr int HANDLED[3] = {SIGINT, SIGTERM, SIGHUP};
// The dispositions the guard replaced (one guard at a time).
struct sigaction previous[3];

extern "C" void NoteSignal(int signal)
{
    NoteInterruption(signal);
}

}  // namespace

TInterruptGuard::TInterruptGuard(TStopToken& stop)
{
    ArmInterruption(&stop);
    struct sigaction action {};
    action.sa_handler = &NoteSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART: a write to standard error or the trace must not fail
    // half-way. A receive wait or pause under way runs to its end (at most
    // 300 ms); the next call through the link sees the note.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        sigaction(HANDLED[i], &action, &previous[i]);
    }
}

TInterruptGuard::~TInterruptGuard()
{
    for (int i = 0; i < 3; ++i) {
        sigaction(HANDLED[i], &previous[i], nullptr);
    }
    ArmInterruption(nullptr);
}

const char* InterruptionName(int signal)
{
    return SignalName(signal);
}

// The station sends SIGTERM here, which the handler above notes.
void WatchStationForStop() {}
