#pragma once
// Ending an upgrade cleanly on SIGINT, SIGTERM or SIGHUP. The handler only
// notes the signal; the link and the clock seam see the note and refuse to
// go on, so the sequence fails at its next request through its normal
// failure path: the failure is recorded with its step and address, the
// trace is written to its last byte, and the command closes the port and
// returns 128 + the signal's number. Nothing exits from the handler.
//
// The guard is one file per platform: interruption_posix.cpp (sigaction),
// interruption_win32.cpp (SetConsoleCtrlHandler: Ctrl-C and Ctrl-Break are
// noted as SIGINT, closing the console as SIGHUP, log-off and shut-down as
// SIGTERM). The numbers are POSIX's on both, so the exit statuses are too.

#include "app/programming_report.h"
#include "link/byte_link.h"
#include "platform/clock.h"

#include <cstdint>

// The signals' POSIX numbers, which Windows lacks (it has no SIGHUP).
inline constexpr int INTERRUPT_SIGHUP = 1;
inline constexpr int INTERRUPT_SIGINT = 2;
inline constexpr int INTERRUPT_SIGTERM = 15;

// Installs the handler for SIGINT, SIGTERM and SIGHUP (or the console's
// equivalents) for the guard's life and clears any earlier note; the
// previous dispositions come back after. One guard at a time.
class TInterruptGuard {
public:
    TInterruptGuard();
    ~TInterruptGuard();
    TInterruptGuard(const TInterruptGuard&) = delete;
    TInterruptGuard& operator=(const TInterruptGuard&) = delete;
};

// Notes `signal` (one of the numbers above) as the interruption unless one
// is noted already. Async-signal-safe; called by the platform's handler.
void NoteInterruption(int signal);
// Forgets any note (a new guard).
void ClearInterruption();
// The signal caught since the guard was made; 0 for none.
int CaughtSignal();
// The exit status of a run ended by `signal`: 128 + its number.
int InterruptedExitStatus(int signal);
// "SIGINT", "SIGTERM", "SIGHUP" (or "signal N").
const char* SignalName(int signal);
// What the user did, in this system's words, for "stopped by ...": the
// signal's name on Linux; on Windows "Ctrl-C or Ctrl-Break", "closing the
// console", "log-off or shut-down".
const char* InterruptionName(int signal);

// A byte link in front of another one: it forwards everything until a signal
// is caught, then refuses every call (-1) without touching the device, and
// notes once the stage the sequence was in (from StageStarted).
class TInterruptibleLink final : public TByteLink, public TProgrammingObserver {
public:
    explicit TInterruptibleLink(TByteLink& inner) : inner_(inner) {}

    int WriteByte(TComHandle port, std::uint8_t value) override;
    int ReadByte(TComHandle port, std::uint8_t* value) override;
    long WriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count) override;
    int DrainUntilQuiet(TComHandle port) override;
    void StageStarted(TProgrammingStage stage) override { stage_ = stage; }

    // Whether the link refused a call because of a signal, and the stage the
    // sequence was in at the first refusal.
    bool Refused() const { return refused_; }
    TProgrammingStage StoppedStage() const { return stoppedStage_; }
    // Enter-bootloader texts handed to the device link before the signal.
    int EnterTextsSent() const { return enterTexts_; }

private:
    bool Stop();

    TByteLink& inner_;
    TProgrammingStage stage_ = TProgrammingStage::ENTER_BOOTLOADER;
    TProgrammingStage stoppedStage_ = TProgrammingStage::ENTER_BOOTLOADER;
    bool refused_ = false;
    int enterTexts_ = 0;
};

// A clock in front of another one whose sleeps are skipped once a signal is
// caught, so the fixed pauses do not hold an interrupted run. A sleep that
// has begun runs to its end (at most one 300 ms pause).
class TInterruptibleClock final : public TClock {
public:
    explicit TInterruptibleClock(TClock& inner) : inner_(inner) {}
    std::uint64_t NowMicros() override { return inner_.NowMicros(); }
    void SleepMicros(std::uint64_t micros) override;

private:
    TClock& inner_;
};

// In a worker (--worker-events): notes a stop request (INTERRUPT_SIGTERM)
// when standard input, a pipe, reaches its end, that is when the station
// closes it or is gone (on POSIX the station asks with SIGTERM, and a
// killed station closes it). Call within the run's TInterruptGuard.
void WatchStationForStop();
