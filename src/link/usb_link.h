#pragma once
// The USB half of the byte link: single bytes out through CFTDI::Write, and
// received bytes fetched from the chip in batches into UsbRxBuffer and handed
// out one at a time, oldest first. The buffer keeps unconsumed bytes from one
// reply to the next read, whoever asks.

#include <cstdint>

#include "link/ftdi.h"

// The wait before every refill of an empty receive buffer.
inline constexpr std::uint32_t USB_REFILL_WAIT_MS = 150;

// Received bytes not handed out yet, from index LinkState.usbRxNext on;
// UsbRxPending counts them. A read position, not a shift, so handing out a
// byte costs the same whatever the refill brought. USB_RX_CAPACITY:
// link/link_state.h.
inline std::uint8_t (&UsbRxBuffer)[USB_RX_CAPACITY] = LinkState.usbRxBuffer;
inline std::int32_t& UsbRxPending = LinkState.usbRxPending;

// The USB half's statuses, fixed by the original's byte link: 0 is success,
// a write fails with 2 and a read or purge with 3.
inline constexpr int USB_LINK_OK = 0;
inline constexpr int USB_WRITE_FAILED = 2;
inline constexpr int USB_READ_FAILED = 3;

// Writes `count` bytes through `ftdi`. Returns 0 when the library took them
// or reported its write still in progress (last error ERROR_IO_PENDING), 2 on
// failure (an empty FT_Write slot or no CFTDI object included).
int UsbWriteBytes(CFTDI* ftdi, const std::uint8_t* data, DWORD count);
// Reads everything the library holds, at most USB_RX_CAPACITY bytes, into
// `buffer`, storing the number read in *count. Returns 0 (nothing queued
// included; a failed queue query counts as nothing queued), 3 when the read
// failed or there is no CFTDI object; bytes delivered with a failure are
// still counted, never more than were asked for.
int UsbReadQueued(CFTDI* ftdi, std::uint8_t* buffer, std::int32_t* count);
// Hands out the oldest buffered byte into *value; refills come from `ftdi`; an empty buffer is first
// refilled after the refill wait (WaitBeforeUsbRefill). Sets *received to 1
// when a byte was stored, 0 when not. Returns 0, or 3 when the refill's read
// failed and delivered nothing.
int UsbReadByte(CFTDI* ftdi, std::uint8_t* value, int* received);

// Empties UsbRxBuffer and purges the chip's receive queue: what is waiting
// when the device was just opened belongs to no request of ours. Returns
// false when the purge failed or there is no CFTDI object.
bool DiscardUsbInput(CFTDI* ftdi);
// LinkDrainUntilQuiet on USB, on `ftdi`: after a purge, waits USB_REFILL_WAIT_MS on the
// clock seam and asks the chip's queue; bytes there mean the line was not
// quiet, so they are purged and the wait begins again (at most
// MAX_DRAIN_MICROS). Then empties UsbRxBuffer. Returns the bytes discarded
// (buffered ones included), or -1 when a purge failed.
int DrainUsbUntilQuiet(CFTDI* ftdi);

// The fast link's refill (link/fast_link.h): polls `ftdi`'s queue until
// bytes wait, at most USB_REFILL_WAIT_MS. Returns UsbReadQueued's status.
int PollUsbRefill(CFTDI* ftdi);

// The pause before a refill: USB_REFILL_WAIT_MS on the clock seam, so a
// reply has arrived in the chip when it is fetched. The one place to change
// when the chip's queue is polled instead.
void WaitBeforeUsbRefill();
