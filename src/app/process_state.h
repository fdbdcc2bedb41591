#pragma once
// The one owner of the core's process-wide state. Each layer keeps its state
// in one struct (the link's in link/link_state.h, the core's in
// app/app_state.h; the image table's is the table and its count); this is
// the one place that puts them all back to a program's start, one assignment
// each, and the one guard that installs the project's hooks (the window, the
// byte link, the diagnostic receiver, the stage observer) and restores them.

#include "app/app_state.h"
#include "app/programming_report.h"
#include "app/window_operations.h"
#include "link/byte_link.h"
#include "link/ftdi.h"
#include "link/link_state.h"

// Puts every process-wide state back to a program's start: an empty image
// table; the link's state (Ftdi deleted, which closes an opened device; the
// receive buffer emptied; detection not done; no serial number chosen; the
// COM port closed; USB selected); the fast link off; no installed byte link,
// diagnostic receiver, stage observer or connected-device probe; the
// records cleared; the headless
// window installed, its controls as at start. The loaded library stays
// loaded (FtdiModule): a process loads it once.
void ResetProcessState();

// The link's part of ResetProcessState alone: Ftdi deleted (closing an
// opened device), the receive buffer emptied, detection not done (nor any
// tty held by the serial route, app/serial_route.h), no serial
// number chosen, the COM port closed, USB selected, the fast link off.
void ResetLinkState();

// Installs hooks for the life of the guard and restores, on every way out,
// the ones that were installed when it was made (all of them: the link's
// and the core's hook structs are restored whole). With FRESH, the process
// state is also reset when the guard is made and again when it goes (before
// the hooks are restored), so that nothing leaks into the next user of the
// process: what test fixtures use.
class TScopedHooks {
public:
    enum TMode { KEEP_STATE, FRESH };
    explicit TScopedHooks(TMode mode = KEEP_STATE);
    ~TScopedHooks();
    TScopedHooks(const TScopedHooks&) = delete;
    TScopedHooks& operator=(const TScopedHooks&) = delete;

    void InstallWindow(TWindowOperations* window);
    void InstallLink(TByteLink* link);
    void InstallDiagnostics(TDiagnosticReceiver receiver);
    void InstallObserver(TProgrammingObserver* observer);

private:
    TMode mode_;
    TLinkHooks linkHooks_;
    TAppHooks appHooks_;
};
