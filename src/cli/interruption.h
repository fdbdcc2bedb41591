#pragma once
// Ending an upgrade cleanly on SIGINT, SIGTERM or SIGHUP. The handler only
// requests the stop of the command's stop token (run/stop_token.h); the run
// sees the request at its link and clock and fails at its next request
// through its normal failure path, and the command closes the port and
// returns 128 + the signal's number. Nothing exits from the handler.
//
// The guard is one file per platform: interruption_posix.cpp (sigaction),
// interruption_win32.cpp (SetConsoleCtrlHandler: Ctrl-C and Ctrl-Break are
// noted as SIGINT, closing the console as SIGHUP, log-off and shut-down as
// SIGTERM). The numbers are POSIX's on both, so the exit statuses are too.

#include "run/stop_token.h"

// The signals' POSIX numbers, which Windows lacks (it has no SIGHUP).
inline constexpr int INTERRUPT_SIGHUP = 1;
inline constexpr int INTERRUPT_SIGINT = 2;
inline constexpr int INTERRUPT_SIGTERM = 15;

// Installs the handler for SIGINT, SIGTERM and SIGHUP (or the console's
// equivalents) for the guard's life, clears `stop` and makes the handler
// request it with the signal's number; the previous dispositions come back
// after. One guard at a time; `stop` must outlive it.
class TInterruptGuard {
public:
    explicit TInterruptGuard(TStopToken& stop);
    ~TInterruptGuard();
    TInterruptGuard(const TInterruptGuard&) = delete;
    TInterruptGuard& operator=(const TInterruptGuard&) = delete;
};

// Clears `stop` and makes NoteInterruption request it; null disarms. The
// platform's guard calls it as it installs and removes its handler.
void ArmInterruption(TStopToken* stop);
// Requests the stop of the guarded token with `signal` (one of the numbers
// above) unless one is requested already; nothing without a guard.
// Async-signal-safe; called by the platform's handler.
void NoteInterruption(int signal);
// The signal the guarded token was requested with; 0 for none, or with no
// guard. For a thread that cannot reach the token (a console handler's, in
// a test); the command reads its own token.
int CaughtSignal();
// The exit status of a run ended by `signal`: 128 + its number.
int InterruptedExitStatus(int signal);
// "SIGINT", "SIGTERM", "SIGHUP" (or "signal N").
const char* SignalName(int signal);
// What the user did, in this system's words, for "stopped by ...": the
// signal's name on Linux; on Windows "Ctrl-C or Ctrl-Break", "closing the
// console", "log-off or shut-down".
const char* InterruptionName(int signal);

// In a worker (--worker-events) on Windows: notes a stop request
// (INTERRUPT_SIGTERM) when standard input reaches its end, that is when the
// station closes it or is gone. Call within the run's TInterruptGuard. Does
// nothing on POSIX, where the station sends SIGTERM.
void WatchStationForStop();
