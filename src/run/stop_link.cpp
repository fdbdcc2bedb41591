#include "run/stop_link.h"

#include "protocol/frame.h"

bool TStopLink::Stop()
{
    if (!stop_.Requested()) {
        return false;
    }
    if (!refused_) {
        refused_ = true;
        stoppedStage_ = stage_;
    }
    return true;
}

int TStopLink::WriteByte(TComHandle port, std::uint8_t value)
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

int TStopLink::ReadByte(TComHandle port, std::uint8_t* value)
{
    return Stop() ? -1 : inner_.ReadByte(port, value);
}

long TStopLink::WriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count)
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

int TStopLink::DrainUntilQuiet(TComHandle port)
{
    // A drain can wait up to MAX_DRAIN_MICROS: not started once a stop came.
    return Stop() ? -1 : inner_.DrainUntilQuiet(port);
}

void TStopClock::SleepMicros(std::uint64_t micros)
{
    if (!stop_.Requested()) {
        inner_.SleepMicros(micros);
    }
}
