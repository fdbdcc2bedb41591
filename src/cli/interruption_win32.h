#pragma once
// The console control handler TInterruptGuard installs on Windows, reachable
// so that a test can call it as the system does, on a thread of its own.

// Ctrl-C and Ctrl-Break are noted as SIGINT and the handler returns nonzero
// at once. Closing the console (SIGHUP), log-off and shut-down (SIGTERM) are
// noted, and then the handler blocks until the guard is destroyed, that is
// until the run has ended, its trace is complete and its port is closed; it
// never returns after that either, because Windows would then end the
// process with its own status: the upgrade's thread ends the process with
// the run's exit status instead. Any other event returns 0 (not handled).
int HandleConsoleEvent(unsigned long event);
