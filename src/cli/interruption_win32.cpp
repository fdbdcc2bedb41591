// TInterruptGuard on Windows: a console control handler. Windows has no
// SIGHUP or SIGTERM for a console program; its console events are noted as
// the POSIX signal a user would expect, so the exit statuses are Linux's.

#include "cli/interruption_win32.h"

#include "cli/interruption.h"

#include <windows.h>

#include <thread>

namespace {

// Set while no guard lives: the run a close event waits for has ended. A
// manual-reset event, so every handler thread that waits sees it. Made once,
// on first use (a thread-safe static), and kept for the process's life.
HANDLE RunEndedEvent()
{
    static const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    return event;
}

BOOL WINAPI NoteConsoleEvent(DWORD event)
{
    return HandleConsoleEvent(event) != 0 ? TRUE : FALSE;
}

}  // namespace

int HandleConsoleEvent(unsigned long event)
{
    // The system calls this on a thread of its own; the note is atomic.
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        NoteInterruption(INTERRUPT_SIGINT);
        return 1;  // handled: the upgrade ends through its own exits
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        NoteInterruption(event == CTRL_CLOSE_EVENT ? INTERRUPT_SIGHUP : INTERRUPT_SIGTERM);
        // The system ends the process as soon as this handler returns (and
        // after its own time limit in any case). So it waits until the
        // upgrade's thread has ended the run, finished the trace and closed
        // the port...
        WaitForSingleObject(RunEndedEvent(), INFINITE);
        // ...and then still does not return: that thread returns the run's
        // exit status from main, which ends the process and this thread.
        for (;;) {
            ::Sleep(INFINITE);
        }
    default:
        return 0;
    }
}

const char* InterruptionName(int signal)
{
    switch (signal) {
    case INTERRUPT_SIGINT: return "Ctrl-C or Ctrl-Break";
    case INTERRUPT_SIGHUP: return "closing the console";
    case INTERRUPT_SIGTERM: return "log-off or shut-down";
    default: return SignalName(signal);
    }
}

TInterruptGuard::TInterruptGuard(TStopToken& stop)
{
    ArmInterruption(&stop);
    ResetEvent(RunEndedEvent());
    SetConsoleCtrlHandler(&NoteConsoleEvent, TRUE);
}

TInterruptGuard::~TInterruptGuard()
{
    SetConsoleCtrlHandler(&NoteConsoleEvent, FALSE);
    ArmInterruption(nullptr);
    // The guard is the first thing a run makes, so it goes last: the trace
    // file and the port are closed by now.
    SetEvent(RunEndedEvent());
}

void WatchStationForStop()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // Only a station's pipe: a console or a file is no stop request.
    if (input == nullptr || input == INVALID_HANDLE_VALUE || GetFileType(input) != FILE_TYPE_PIPE) {
        return;
    }
    // Detached: it blocks until the station closes the pipe, and the
    // process may end first.
    std::thread([input] {
        char buffer[64];
        DWORD got = 0;
        while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        }
        NoteInterruption(INTERRUPT_SIGTERM);
    }).detach();
}
