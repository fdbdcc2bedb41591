// TInterruptGuard on Windows: a console control handler. Windows has no
// SIGHUP or SIGTERM for a console program; its console events are noted as
// the POSIX signal a user would expect, so the exit statuses are Linux's.

#include "cli/interruption.h"

#include <windows.h>

namespace {

// The handler runs on a thread of its own that the system starts.
BOOL WINAPI NoteConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        NoteInterruption(INTERRUPT_SIGINT);
        return TRUE;  // handled: the upgrade ends through its own exits
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        NoteInterruption(event == CTRL_CLOSE_EVENT ? INTERRUPT_SIGHUP : INTERRUPT_SIGTERM);
        // The system ends the process as soon as this handler returns (and
        // after its own time limit in any case), so it never returns: the
        // upgrade's thread ends the run and the process itself meanwhile.
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

TInterruptGuard::TInterruptGuard()
{
    ClearInterruption();
    SetConsoleCtrlHandler(&NoteConsoleEvent, TRUE);
}

TInterruptGuard::~TInterruptGuard()
{
    SetConsoleCtrlHandler(&NoteConsoleEvent, FALSE);
}
