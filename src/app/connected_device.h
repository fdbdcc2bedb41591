#pragma once
// Which device an upgrade talks to, as the system lists it: its serial
// number on USB (the D2XX library's list) and the USB device behind a
// serial port (the system's device list). Opens nothing.

#include "platform/serial_device_finder.h"

#include <string>

// The serial number of the device an upgrade talks to over USB: `asked`
// when not empty, else that of the first attached device described as the
// target (the one the detection tick opens). Empty when the library tells
// none.
std::string UsbDeviceSerial(const std::string& asked);

// The USB device behind serial port `port` (its node or a link to it) as
// the system's device list describes it; false when the list cannot be had
// or does not hold the port. Opens nothing.
bool SerialPortDetails(const std::string& port, TSerialDeviceInfo* details);
