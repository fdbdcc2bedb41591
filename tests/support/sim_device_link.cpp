/*
 * Carries bytes between a byte link's caller and a simulated device, giving the device the current
 * clock time at each exchange. Single-byte writes go through the raw write, while reads come from
 * a buffer that is refilled only when empty. The port is ignored.
 */
#include "support/sim_device_link.h"

#include <array>

#include "platform/clock.h"

int TSimDeviceLink::WriteByte(TComHandle, std::uint8_t value)
{
    return WriteRaw(0, &value, 1) == 1 ? 0 : -1;
}

int TSimDeviceLink::ReadByte(TComHandle, std::uint8_t* value)
{
    if (buffer_.empty()) {
        // The wait comes before the read, so bytes that arrive during it are included.
        ClockSleep(REFILL_WAIT_MS);
        ++refills_;
        std::array<std::uint8_t, REFILL_CAPACITY> chunk;
        const std::size_t got = device_.HostRead(chunk.data(), chunk.size(), NowMicros());
        buffer_.insert(buffer_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
        if (buffer_.empty()) {
            return 0;
        }
    }
    *value = buffer_.front();
    buffer_.pop_front();
    return 1;
}

int TSimDeviceLink::DrainUntilQuiet(TComHandle)
{
    ++drains_;
    std::size_t discarded = buffer_.size();
    buffer_.clear();
    const std::uint64_t start = NowMicros();
    std::array<std::uint8_t, REFILL_CAPACITY> chunk;
    // What has arrived by now goes first; then one quiet wait ends the drain.
    discarded += device_.HostRead(chunk.data(), chunk.size(), NowMicros());
    // The limit is tested before each wait, so the last wait may end past it.
    while (NowMicros() - start < MAX_DRAIN_MICROS) {
        ClockSleep(REFILL_WAIT_MS);
        const std::size_t got = device_.HostRead(chunk.data(), chunk.size(), NowMicros());
        if (got == 0) {
            break;
        }
        discarded += got;
    }
    return static_cast<int>(discarded);
}

long TSimDeviceLink::WriteRaw(TComHandle, const std::uint8_t* data, std::size_t count)
{
    if (!device_.Plugged()) {
        return -1;
    }
    device_.HostWrite(data, count, NowMicros());
    // Checked again so that bytes are not counted if the device is unplugged after the write.
    if (!device_.Plugged()) {
        return -1;
    }
    bytesWritten_ += count;
    return static_cast<long>(count);
}
