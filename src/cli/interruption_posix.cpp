// TInterruptGuard on Linux: sigaction for SIGINT, SIGTERM and SIGHUP; a
// worker's watch on its station's pipe.

#include "cli/interruption.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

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

void WatchStationForStop()
{
    // Only a station's pipe: a terminal or a file is no stop request.
    struct stat input {};
    if (fstat(STDIN_FILENO, &input) != 0 || !S_ISFIFO(input.st_mode)) {
        return;
    }
    // Detached: it blocks until the station's end of the pipe closes, and
    // the process may end first. The station asks with SIGTERM; this is for
    // a station that died without asking.
    std::thread([] {
        char buffer[64];
        ssize_t got = 0;
        while ((got = read(STDIN_FILENO, buffer, sizeof buffer)) > 0 ||
               (got < 0 && errno == EINTR)) {
        }
        NoteInterruption(INTERRUPT_SIGTERM);
    }).detach();
}

bool SystemEndsProcessAfter(int) { return false; }
