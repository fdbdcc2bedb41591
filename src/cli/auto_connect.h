#pragma once
// korvat-flash's route to the device, and its closing.

#include "cli/flash_options.h"
#include "cli/terminal_display.h"

#include <ostream>
#include <string>

// The route to the device: options.port when it is a path; the device's tty
// found through udev for --port auto; otherwise D2XX (the simulated library
// with a `simulatedFolder`), then, when D2XX reached no device and udev can
// be searched, the found tty (app/serial_route.h). Says on `err` which port
// it chose and, on failure, why (several candidates are listed). Sets *route
// to "USB" or the port's path. Returns whether a device is open.
bool ConnectToDevice(TTerminalDisplay& display, const TFlashOptions& options,
                     const std::string& simulatedFolder, std::string* route, std::ostream& err);

// Closes the USB device or the COM port, and releases the port's lock.
void CloseDevicePort();
