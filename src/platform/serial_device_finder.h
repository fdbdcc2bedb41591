#pragma once
// Finding the device through the kernel's serial driver: on Linux the
// ftdi_sio driver claims the FTDI chip as soon as it is plugged in and gives
// it a tty (/dev/ttyUSBn). These functions ask udev which ttys sit on an
// FTDI USB device and which of those is the target, by the same description
// USB detection looks for. The node they return is opened with the serial
// port layer (serial_port.h).
//
// Where udev is not there (Windows; a build without libudev) the functions
// report that the search is unavailable, so a caller can tell "cannot look"
// from "looked, found nothing".
//
// Hot-plug: there is no monitor here. The detection tick (Timer2, 1 s)
// searches again on every tick and compares with what it holds, so a device
// plugged in or out is seen within one tick by construction. A search starts
// from FTDI's USB devices and descends to their ttys; measured
// (bench/serial_device_finder_bench.cpp): well under 0.1 ms on a machine
// without USB serial adapters, about 11-15 ms on a faked desktop layout (64
// UARTs, 15 USB devices) where umockdev translates every file access, an
// upper bound; either is a small part of the tick. A udev monitor would add
// a netlink socket to poll and an event stream that must never be missed or
// disagree with the search, and the tick would still be the moment anything
// is shown. Each call here is independent and keeps no state, so nothing
// needs resetting between runs or tests.

#include <cstdint>
#include <string>
#include <vector>

// The FTDI USB vendor id and the description the target's chip reports.
inline constexpr std::uint16_t FTDI_VENDOR_ID = 0x0403;
inline constexpr const char* SERIAL_DEVICE_DESCRIPTION = "Nembra";

// One tty whose USB device is an FTDI chip.
struct TSerialDeviceInfo {
    std::string deviceNode;    // "/dev/ttyUSB0": what OpenSerialPort takes
    std::string description;   // the USB product string; empty when it has none
    std::string serialNumber;  // the USB serial string; empty when it has none
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string sysPath;       // the tty's sysfs path, stable while plugged in
};

// Every tty in the `tty` subsystem whose USB device (the usb_device above it)
// has vendor id 0403, with its description, in udev's order (by sysfs path).
// Ttys without a device node are left out. Returns false, leaving *devices
// empty, when udev cannot be asked (a Linux build without udev, no udev
// context); true otherwise, with an empty list when there is none.
// Blocks on nothing: reads sysfs and the udev database, no device is opened.
// On Windows (serial_device_finder_win32.cpp): the COM ports of the
// registry's SERIALCOMM map that are FTDI's, by D2XX's COM port query (which
// opens each idle FTDI device for a moment) or by the FTDI driver's device
// name; deviceNode is "COM3", sysPath the port's device object.
bool ListFtdiSerialDevices(std::vector<TSerialDeviceInfo>* devices);

// Those of ListFtdiSerialDevices whose description equals
// SERIAL_DEVICE_DESCRIPTION exactly (same characters, case and length).
// Same returns and blocking as ListFtdiSerialDevices.
bool FindKorvatSerialDevices(std::vector<TSerialDeviceInfo>* devices);

// Whether this build can search through udev at all (false on the stub).
bool SerialDeviceSearchAvailable();
