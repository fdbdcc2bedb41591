#include "link/byte_link.h"

#include "link/usb_link.h"
#include "platform/serial_port.h"

int UseUsbLink = 1;
ComHandle ComPortHandle = 0;

namespace {
TByteLink* installedLink = nullptr;
}  // namespace

TByteLink* InstallByteLink(TByteLink* link)
{
    TByteLink* previous = installedLink;
    installedLink = link;
    return previous;
}

int LinkWriteByte(ComHandle port, std::uint8_t value)
{
    return installedLink != nullptr ? installedLink->WriteByte(port, value)
                                    : DeviceLinkWriteByte(port, value);
}

int LinkReadByte(ComHandle port, std::uint8_t* value)
{
    return installedLink != nullptr ? installedLink->ReadByte(port, value)
                                    : DeviceLinkReadByte(port, value);
}

long LinkWriteRaw(ComHandle port, const std::uint8_t* data, std::size_t count)
{
    return installedLink != nullptr ? installedLink->WriteRaw(port, data, count)
                                    : DeviceLinkWriteRaw(port, data, count);
}

int DeviceLinkWriteByte(ComHandle port, std::uint8_t value)
{
    if (UseUsbLink != 0) {
        return UsbWriteBytes(Ftdi, &value, 1) == 0 ? 0 : -1;
    }
    std::size_t written = 0;
    return WriteSerial(port, &value, 1, &written) ? 0 : -1;
}

int DeviceLinkReadByte(ComHandle port, std::uint8_t* value)
{
    if (UseUsbLink != 0) {
        int received = 0;
        if (UsbReadByte(value, &received) != 0) {
            return -1;
        }
        return received != 0 ? 1 : 0;
    }
    std::size_t read = 0;
    if (!ReadSerial(port, value, 1, &read)) {
        return -1;
    }
    return read == 0 ? 0 : 1;
}

long DeviceLinkWriteRaw(ComHandle port, const std::uint8_t* data, std::size_t count)
{
    std::size_t written = 0;
    if (!WriteSerial(port, data, count, &written)) {
        return -1;
    }
    return static_cast<long>(written);
}
