#include "link/byte_link.h"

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

// Until the USB and COM paths exist, the device link refuses every byte.
int DeviceLinkWriteByte(ComHandle, std::uint8_t) { return -1; }
int DeviceLinkReadByte(ComHandle, std::uint8_t*) { return -1; }
long DeviceLinkWriteRaw(ComHandle, const std::uint8_t*, std::size_t) { return -1; }
