#include "cli/interruption.h"

#include "protocol/frame.h"

#include <cstdio>

namespace {

volatile std::sig_atomic_t caughtSignal = 0;
constexpr int HANDLED[3] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void NoteSignal(int signal)
{
    // The first signal names the interruption; a second changes nothing.
    if (caughtSignal == 0) {
        caughtSignal = signal;
    }
}

}  // namespace

TInterruptGuard::TInterruptGuard()
{
    caughtSignal = 0;
    struct sigaction action {};
    action.sa_handler = &NoteSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART: a write to standard error or the trace must not fail
    // half-way. A receive wait or pause under way runs to its end (at most
    // 300 ms); the next call through the link sees the note.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        sigaction(HANDLED[i], &action, &previous_[i]);
    }
}

TInterruptGuard::~TInterruptGuard()
{
    for (int i = 0; i < 3; ++i) {
        sigaction(HANDLED[i], &previous_[i], nullptr);
    }
}

int CaughtSignal()
{
    return caughtSignal;
}

int InterruptedExitStatus(int signal)
{
    return 128 + signal;
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: break;
    }
    static char text[24];
    std::snprintf(text, sizeof text, "signal %d", signal);
    return text;
}

bool TInterruptibleLink::Stop()
{
    if (caughtSignal == 0) {
        return false;
    }
    if (!refused_) {
        refused_ = true;
        stoppedStage_ = stage_;
    }
    return true;
}

int TInterruptibleLink::WriteByte(ComHandle port, std::uint8_t value)
{
    if (Stop()) {
        return -1;
    }
    // On USB the enter-bootloader text goes out as a frame, byte by byte; its
    // first byte after the start pair is '#', which no request begins with.
    const int result = inner_.WriteByte(port, value);
    if (result == 0 && stage_ == TProgrammingStage::ENTER_BOOTLOADER && value == FRAME_END) {
        ++enterTexts_;
    }
    return result;
}

int TInterruptibleLink::ReadByte(ComHandle port, std::uint8_t* value)
{
    return Stop() ? -1 : inner_.ReadByte(port, value);
}

long TInterruptibleLink::WriteRaw(ComHandle port, const std::uint8_t* data, std::size_t count)
{
    if (Stop()) {
        return -1;
    }
    const long result = inner_.WriteRaw(port, data, count);
    if (result > 0 && stage_ == TProgrammingStage::ENTER_BOOTLOADER) {
        ++enterTexts_;
    }
    return result;
}

int TInterruptibleLink::DrainUntilQuiet(ComHandle port)
{
    // A drain can wait up to MAX_DRAIN_MICROS: not started once a signal came.
    return Stop() ? -1 : inner_.DrainUntilQuiet(port);
}

void TInterruptibleClock::SleepMicros(std::uint64_t micros)
{
    if (caughtSignal == 0) {
        inner_.SleepMicros(micros);
    }
}
