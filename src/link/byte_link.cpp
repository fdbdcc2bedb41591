/*
 * Sends each byte operation to the installed link if there is one, else to the device link, which
 * chooses USB or the serial port by UseUsbLink. The DeviceLink functions do not look at the
 * installed link, so a wrapping link can forward to them without calling itself. Both transports'
 * results are turned into the same codes, so callers need not know which one carried the byte.
 */
#include "link/byte_link.h"

#include "link/link_capture.h"
#include "link/usb_link.h"
#include "platform/clock.h"
#include "platform/serial_port.h"

TByteLink* InstallByteLink(TByteLink* link)
{
    // Handing the returned pointer back undoes the installation; nested ones must be undone in
    // reverse order.
    TByteLink* previous = LinkHooks.byteLink;
    LinkHooks.byteLink = link;
    return previous;
}

int LinkWriteByte(TComHandle port, std::uint8_t value)
{
    return LinkHooks.byteLink != nullptr ? LinkHooks.byteLink->WriteByte(port, value)
                                    : DeviceLinkWriteByte(port, value);
}

int LinkReadByte(TComHandle port, std::uint8_t* value)
{
    return LinkHooks.byteLink != nullptr ? LinkHooks.byteLink->ReadByte(port, value)
                                    : DeviceLinkReadByte(port, value);
}

long LinkWriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count)
{
    return LinkHooks.byteLink != nullptr ? LinkHooks.byteLink->WriteRaw(port, data, count)
                                    : DeviceLinkWriteRaw(port, data, count);
}

int LinkDrainUntilQuiet(TComHandle port)
{
    return LinkHooks.byteLink != nullptr ? LinkHooks.byteLink->DrainUntilQuiet(port)
                                    : DeviceLinkDrainUntilQuiet(port);
}

int DeviceLinkWriteByte(TComHandle port, std::uint8_t value)
{
    if (UseUsbLink != 0) {
        return UsbWriteBytes(Ftdi, &value, 1) == USB_LINK_OK ? LINK_BYTE_SENT : LINK_FAILED;
    }
    std::size_t written = 0;
    return CapturedWriteSerial(port, &value, 1, &written) ? LINK_BYTE_SENT : LINK_FAILED;
}

int DeviceLinkReadByte(TComHandle port, std::uint8_t* value)
{
    if (UseUsbLink != 0) {
        int received = 0;
        if (UsbReadByte(Ftdi, value, &received) != USB_LINK_OK) {
            return LINK_FAILED;
        }
        // A USB read can succeed and bring nothing, so the count, not the status, tells a stored
        // byte from a quiet line.
        return received != 0 ? LINK_BYTE_STORED : LINK_NO_BYTE;
    }
    std::size_t read = 0;
    if (!CapturedReadSerial(port, value, 1, 0, &read)) {
        return LINK_FAILED;
    }
    return read == 0 ? LINK_NO_BYTE : LINK_BYTE_STORED;
}

int DeviceLinkReadSome(TComHandle port, std::uint8_t* buffer, std::size_t capacity,
                       std::size_t expected)
{
    // The single-byte results 1, 0 and -1 serve unchanged as this function's count or failure.
    if (UseUsbLink != 0 || capacity <= 1) {
        return capacity == 0 ? 0 : DeviceLinkReadByte(port, buffer);
    }
    std::size_t read = 0;
    if (!CapturedReadSerial(port, buffer, capacity, expected, &read)) {
        return LINK_FAILED;
    }
    return static_cast<int>(read);
}

long DeviceLinkWriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count)
{
    // There is no USB branch here: a raw write goes to the serial port whatever UseUsbLink says.
    std::size_t written = 0;
    if (!CapturedWriteSerial(port, data, count, &written)) {
        return LINK_FAILED;
    }
    return static_cast<long>(written);
}

int DeviceLinkDrainUntilQuiet(TComHandle port)
{
    if (UseUsbLink != 0) {
        return DrainUsbUntilQuiet(Ftdi);
    }
    // The port's read waits its read time-out for a first byte and returns
    // what is waiting at once, so a read that brings nothing is one receive
    // wait of quiet.
    const std::uint64_t start = NowMicros();
    std::uint8_t chunk[256];
    int discarded = 0;
    // Both limits are checked between reads, so the total can pass the byte limit: 4095 discarded
    // bytes plus a full chunk of 256 give 4351.
    while (discarded < MAX_DRAIN_BYTES && NowMicros() - start < MAX_DRAIN_MICROS) {
        std::size_t read = 0;
        if (!CapturedReadSerial(port, chunk, sizeof chunk, 0, &read)) {
            return LINK_FAILED;
        }
        if (read == 0) {
            break;
        }
        discarded += static_cast<int>(read);
    }
    // Reached after a quiet read and after either limit alike; what the purge itself removes is
    // not in the returned count.
    if (!CapturedPurgeSerial(port)) {
        return LINK_FAILED;
    }
    return discarded;
}
