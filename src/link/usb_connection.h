#pragma once
// Finding, opening and configuring the device on USB: the one FTDI device
// whose description is exactly "Nembra". The work runs once per run of the
// program, on the first detection tick on which the library is ready; it
// reaches the window only through WindowOps and waits only through Sleep().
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

// Set after the one connection attempt, whatever its outcome; the program
// never clears it.
extern bool UsbDetectionDone;

// When not empty, ConnectUsbDevice opens the device with this serial number
// (FT_OpenEx by serial number) instead of by description. Empty at start;
// only a front end that picks one of several devices sets it.
extern std::string UsbSerialNumber;

// Finds the device among the attached FTDI devices (up to 20 listings, 100 ms
// before the first and 500 ms after each failed one, on the clock seam),
// sets Label3 "USB Connected" and shows Button2 on a match, then opens it by
// description (by UsbSerialNumber when that is set), configures the chip and
// discards what the chip and UsbRxBuffer hold (DiscardUsbInput).
// Returns 0 when the device was opened (configuration results do not count),
// 1 when none was counted or the open failed (UsbDeviceHandle is then empty).
int ConnectUsbDevice(CFTDI* ftdi);

// Creates Ftdi (loading the library) when it is still empty.
void EnsureFtdi();

// One tick of the detection timer: nothing once UsbDetectionDone; otherwise
// EnsureFtdi, the probe, and, when the probe answers 2, ConnectUsbDevice and
// UsbDetectionDone. Blocks for as long as ConnectUsbDevice does.
void DetectUsbDevice();
