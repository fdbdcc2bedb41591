#pragma once
// Finding, opening and configuring the device on USB: the one FTDI device
// whose description is exactly "Nembra". These are the D2XX steps alone; what
// the window shows of them, and when they run, is decided in app/
// (app/usb_detection.h). They wait only through ClockSleep().
//
// Decided here:
// - The probe asks for list index 0; only its status (2 = no list built yet)
//   is used.
// - A failing FT_GetBitMode counts as m = 0, so the mask is 0xC4.
// - The description list always has its full room: 63 buffers of 64 bytes
//   and the ending null pointer, whatever the count, because the library
//   fills as many buffers as it finds devices, and devices may appear
//   between the count and a listing. Only the first n (at most 63) are
//   compared; a description is read up to its NUL or its 64th byte.
// - More than 62 counted devices: the list cannot hold them, so no listing
//   is made; the attempt ends as with no device (empty caption, returns 1).

#include <string>

#include "link/ftdi.h"

// The target's description; compared exactly (case and length).
inline constexpr const char* USB_DEVICE_DESCRIPTION = "Nembra";
// The description list: 64 entries in all, buffers and the ending null.
inline constexpr int DESCRIPTION_LIST_ENTRIES = 64;
inline constexpr int DESCRIPTION_BUFFER_SIZE = 64;
inline constexpr int MAX_LISTED_DEVICES = DESCRIPTION_LIST_ENTRIES - 2;
inline constexpr int MAX_LISTING_ATTEMPTS = 20;
inline constexpr std::uint32_t BEFORE_LISTING_MS = 100;
inline constexpr std::uint32_t AFTER_FAILED_LISTING_MS = 500;

// The chip's set-up (also applied on the serial route, app/serial_route.h):
// 1 ms latency, and the CBUS bit mode with the mask BIT_MODE_SET OR
// (m AND BIT_MODE_KEPT), m the pins as read just before.
inline constexpr std::uint8_t LATENCY_MS = 1;
inline constexpr std::uint8_t BIT_MODE_SET = 0xC4;
inline constexpr std::uint8_t BIT_MODE_KEPT = 0x31;

// Set after the one connection attempt, whatever its outcome; the program
// never clears it.
inline bool& UsbDetectionDone = LinkState.usbDetectionDone;

// When LinkState.usbSerialNumber is not empty, OpenUsbDevice opens the
// device with that serial number (FT_OpenEx by serial number) instead of by
// description. Empty at start; only a front end that picks one of several
// devices sets it.

// The status the probe answers while the library has built no list yet.
inline constexpr int PROBE_STATUS_NO_LIST = 2;

// Counts the attached FTDI devices and, when there are 1 to MAX_LISTED_DEVICES,
// lists their descriptions (up to 20 listings, 100 ms before the first and
// 500 ms after each failed one, on the clock seam) until one is exactly
// USB_DEVICE_DESCRIPTION. Sets *found for a match. Returns the count of the
// last good listing; 0 when none was counted, the count failed or there were
// too many to list.
DWORD FindUsbDevice(CFTDI* ftdi, bool* found);

// Opens the device by description (by LinkState.usbSerialNumber when that is set),
// configures the chip and discards what the chip and UsbRxBuffer hold
// (DiscardUsbInput), so a new run starts on a quiet line. Returns true when
// the device was opened (configuration results do not count), false when the
// open failed (UsbDeviceHandle is then empty).
bool OpenUsbDevice(CFTDI* ftdi);

// Creates Ftdi (loading the library) when it is still empty.
void EnsureFtdi();

// The detection tick's probe: the status of a device-information query for
// list index 0 (PROBE_STATUS_NO_LIST until a list was built).
int ProbeUsbDeviceList(CFTDI* ftdi);
