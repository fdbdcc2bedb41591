#include "support/sim_device_link.h"

#include <array>

#include "platform/clock.h"

int TSimDeviceLink::WriteByte(ComHandle, std::uint8_t value)
{
    return WriteRaw(0, &value, 1) == 1 ? 0 : -1;
}

int TSimDeviceLink::ReadByte(ComHandle, std::uint8_t* value)
{
    if (buffer_.empty()) {
        Sleep(REFILL_WAIT_MS);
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

long TSimDeviceLink::WriteRaw(ComHandle, const std::uint8_t* data, std::size_t count)
{
    if (!device_.Plugged()) {
        return -1;
    }
    device_.HostWrite(data, count, NowMicros());
    if (!device_.Plugged()) {
        return -1;
    }
    bytesWritten_ += count;
    return static_cast<long>(count);
}
