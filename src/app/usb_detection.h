#pragma once
// USB detection as the window sees it: the detection tick (Timer2), and the
// connection attempt with what it shows (Label3 "USB Connected" and Button2
// on a match, an empty Label3 when no device was counted). The D2XX steps
// themselves are the link's (link/usb_connection.h), made in the same order;
// this layer adds the window and the connection outcome record
// (app/programming_report.h).

#include <string>

#include "link/usb_connection.h"

// Finds, opens and configures the device (FindUsbDevice, then OpenUsbDevice),
// showing the match in Label3 and Button2 as soon as it is found. Returns 0
// when the device was opened, 1 when none was counted or the open failed.
// Records the outcome. Blocks for as long as the listings' waits.
int ConnectUsbDevice(CFTDI* ftdi);

// One tick of the detection timer: nothing once UsbDetectionDone; otherwise
// EnsureFtdi, the probe, and, when the probe answers PROBE_STATUS_NO_LIST,
// ConnectUsbDevice and UsbDetectionDone. A library that is missing or lacks
// entry points is recorded as the outcome.
void DetectUsbDevice();

// The window's detection tick (Timer2): DetectUsbDevice, or, where the D2XX
// library did not load and udev can be searched (WindowUsesSerialRoute),
// DetectSerialDevice on every tick, which notices hot-plug
// (app/serial_route.h).
void DetectDevice();

// The connection to the one device with serial number `serial`, made at once
// instead of on a detection tick (a front end that picks one of several
// devices). Sets UsbDetectionDone. Returns ConnectUsbDevice's result.
int ConnectUsbDeviceBySerialNumber(const std::string& serial);

// Loads the D2XX library (once per process); the window does it at start-up.
void LoadUsbLibrary();

// Who provides the D2XX operations loaded: "FTDI", "libftdi1" (the
// project's provider, Linux) or "simulated"; nullptr when none loaded.
const char* UsbProviderName();

// Whether the detection made a connection and a device is open.
bool UsbDeviceConnected();
