#include "cli/interruption.h"

#include <atomic>
#include <cstdio>

namespace {

// The token the living guard arms. Lock-free, so safe in a signal handler
// and from the console's handler thread on Windows alike.
std::atomic<TStopToken*> guarded{nullptr};
static_assert(std::atomic<TStopToken*>::is_always_lock_free);

}  // namespace

void ArmInterruption(TStopToken* stop)
{
    if (stop != nullptr) {
        stop->Clear();
    }
    guarded.store(stop);
}

void NoteInterruption(int signal)
{
    // The first signal names the interruption; a second changes nothing.
    if (TStopToken* stop = guarded.load()) {
        stop->Request(signal);
    }
}

int CaughtSignal()
{
    const TStopToken* stop = guarded.load();
    return stop != nullptr ? stop->Reason() : 0;
}

int InterruptedExitStatus(int signal)
{
    return 128 + signal;
}

const char* SignalName(int signal)
{
    switch (signal) {
    case INTERRUPT_SIGINT: return "SIGINT";
    case INTERRUPT_SIGTERM: return "SIGTERM";
    case INTERRUPT_SIGHUP: return "SIGHUP";
    default: break;
    }
    static char text[24];
    std::snprintf(text, sizeof text, "signal %d", signal);
    return text;
}
