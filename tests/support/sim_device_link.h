#pragma once
// A byte link over the simulated device on the clock seam, behaving like the
// USB path: a write hands the byte to the device at the current time; a read
// with nothing buffered sleeps 150 ms on the clock seam, then takes every byte
// that has arrived by then and hands them out one at a time. Use it with a
// TVirtualClock installed, so the waits cost no real time.

#include <cstddef>
#include <cstdint>
#include <deque>

#include "device/korvat_device.h"
#include "link/byte_link.h"

class TSimDeviceLink : public TByteLink {
public:
    static constexpr std::uint32_t REFILL_WAIT_MS = 150;
    static constexpr std::size_t REFILL_CAPACITY = 9999;

    explicit TSimDeviceLink(ksim::KorvatDevice& device) : device_(device) {}

    // Writes fail (-1) once the device is unplugged, as FT_Write would.
    int WriteByte(TComHandle port, std::uint8_t value) override;
    // 1 with a byte, 0 when none had arrived after the wait. An unplugged
    // device reads as no byte, as a failed queue query counts as nothing queued.
    int ReadByte(TComHandle port, std::uint8_t* value) override;
    // All `count` bytes at once (the COM path's raw write); -1 when unplugged.
    long WriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count) override;
    // As the USB path drains: waits 150 ms at a time until nothing arrived
    // during one, discarding what did (at most MAX_DRAIN_MICROS), then
    // empties the buffer. Returns the bytes discarded.
    int DrainUntilQuiet(TComHandle port) override;
    std::size_t Drains() const { return drains_; }

    std::size_t Refills() const { return refills_; }
    std::size_t BytesWritten() const { return bytesWritten_; }
    std::size_t Buffered() const { return buffer_.size(); }

private:
    ksim::KorvatDevice& device_;
    std::deque<std::uint8_t> buffer_;
    std::size_t refills_ = 0;
    std::size_t drains_ = 0;
    std::size_t bytesWritten_ = 0;
};
