#include "cli/interruption.h"

#include "protocol/frame.h"

#include <atomic>
#include <cstdio>

namespace {

// Lock-free, so safe in a signal handler and from the console's handler
// thread on Windows alike.
std::atomic<int> caughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void NoteInterruption(int signal)
{
    // The first signal names the interruption; a second changes nothing.
    int none = 0;
    caughtSignal.compare_exchange_strong(none, signal);
}

void ClearInterruption()
{
    caughtSignal = 0;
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
    case INTERRUPT_SIGINT: return "SIGINT";
    case INTERRUPT_SIGTERM: return "SIGTERM";
    case INTERRUPT_SIGHUP: return "SIGHUP";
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

int TInterruptibleLink::WriteByte(TComHandle port, std::uint8_t value)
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

int TInterruptibleLink::ReadByte(TComHandle port, std::uint8_t* value)
{
    return Stop() ? -1 : inner_.ReadByte(port, value);
}

long TInterruptibleLink::WriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count)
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

int TInterruptibleLink::DrainUntilQuiet(TComHandle port)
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
