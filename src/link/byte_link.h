#pragma once
// The byte link: how the bootloader protocol moves single bytes to and from
// the device, over USB (the FTDI chip, through CFTDI) or over a COM port.
//
// The protocol reaches the link only through LinkWriteByte, LinkReadByte,
// LinkWriteRaw and LinkDrainUntilQuiet. Each of them goes to the device link (USB when UseUsbLink is
// non-zero, else the COM port `port`), unless a TByteLink has been installed:
// then it goes there instead. Tests install scripted links; the front ends
// install the batching link (link/batch_link.h), which korvat-flash's trace
// watches.

#include <cstddef>
#include <cstdint>

#include "link/link_state.h"

// Non-zero selects USB, 0 the COM port. Starts at 1; nothing in the system
// changes it.
inline int& UseUsbLink = LinkState.useUsbLink;
// The port the COM path uses; set only by ComboBox1Change.
inline TComHandle& ComPortHandle = LinkState.comPortHandle;

// The byte operations' results, as the system fixes them.
inline constexpr int LINK_BYTE_SENT = 0;     // LinkWriteByte: handed over
inline constexpr int LINK_BYTE_STORED = 1;   // LinkReadByte: a byte was stored
inline constexpr int LINK_NO_BYTE = 0;       // LinkReadByte: none within the wait
inline constexpr int LINK_FAILED = -1;       // either, and the counts below

// Sends one byte. Returns LINK_BYTE_SENT (0) when the byte was handed over,
// LINK_FAILED (-1) on failure.
int LinkWriteByte(TComHandle port, std::uint8_t value);
// Receives one byte into *value. Returns LINK_BYTE_STORED (1) when a byte was
// stored, LINK_NO_BYTE (0) when no byte came within the link's wait (150 ms
// on USB, the read time-out on the COM path), LINK_FAILED (-1) on failure.
// Blocks on the clock seam for that wait.
int LinkReadByte(TComHandle port, std::uint8_t* value);
// The COM path's raw write of several bytes in one call (Win32 WriteFile),
// used only for the enter-bootloader text. Returns the number of bytes the
// port accepted, or -1 on failure.
long LinkWriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count);
// Makes the line quiet before a request is sent again: waits until nothing
// has arrived for one receive wait (USB_REFILL_WAIT_MS on USB, on the clock
// seam; the port's read time-out on the COM path, inside the port's own read),
// then discards everything the link holds (on USB the receive buffer and the
// chip's receive queue; on the COM path the port's input queue), so no late
// reply to an earlier request can be taken as the next one's. A line that
// never goes quiet is given up on after MAX_DRAIN_MICROS on the clock seam or
// MAX_DRAIN_BYTES bytes, and discarded all the same. Returns the number of
// bytes discarded, or -1 when the link failed (no device to drain, a failing
// purge or read).
int LinkDrainUntilQuiet(TComHandle port);
inline constexpr std::uint64_t MAX_DRAIN_MICROS = 3'000'000;
inline constexpr int MAX_DRAIN_BYTES = 4096;

// A replacement for the device link. Same contracts as the functions above.
class TByteLink {
public:
    virtual ~TByteLink() = default;
    virtual int WriteByte(TComHandle port, std::uint8_t value) = 0;
    virtual int ReadByte(TComHandle port, std::uint8_t* value) = 0;
    virtual long WriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count) = 0;
    virtual int DrainUntilQuiet(TComHandle port) = 0;
};

// Installs `link` in place of the device link (nullptr restores the device
// link); returns the link that was installed before. The caller keeps
// ownership.
TByteLink* InstallByteLink(TByteLink* link);

// The device link itself, bypassing any installed link: what a wrapping link
// (the batching link, say) forwards to.
int DeviceLinkWriteByte(TComHandle port, std::uint8_t value);
int DeviceLinkReadByte(TComHandle port, std::uint8_t* value);
long DeviceLinkWriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count);
// Reads like DeviceLinkReadByte, but on the COM path takes every byte that is
// waiting (up to `capacity`) in one call: the waiting bytes at once, else the
// first that arrive, else none after the read time-out. When the caller
// expects `expected` bytes, once the first comes the port waits the line
// time of the rest instead of waking for each (ReadSerialExpecting). Over
// USB one byte. Returns the count stored (0: none within the link's wait),
// or -1 on failure.
int DeviceLinkReadSome(TComHandle port, std::uint8_t* buffer, std::size_t capacity,
                       std::size_t expected);
int DeviceLinkDrainUntilQuiet(TComHandle port);
