#pragma once
// The upgrade command's ways to the device, and its account of a failure.
// Each connection makes the core's own connection calls (app/usb_detection.h,
// app/com_selection.h) and, when they do not connect, says why on `err`,
// from the core's connection outcome record.

#include "cli/flash_options.h"
#include "cli/terminal_display.h"
#include "app/programming_report.h"
#include "cli/trace_link.h"

#include <cstdint>
#include <ostream>
#include <string>

// Loads the D2XX library and connects to the device over USB: the window's
// first detection tick, or, with --serial, the device with that serial
// number, which must be described as the target. `simulatedFolder`, when not
// empty, is where the library loaded must come from (nothing is touched
// otherwise). Returns whether a device is open.
bool ConnectOverUsb(const TFlashOptions& options, const std::string& simulatedFolder,
                    std::ostream& err);

// The route to the device: options.port when it is a path; the device's tty
// found through udev for --port auto; otherwise D2XX (the simulated library
// with a `simulatedFolder`), then, when D2XX reached no device and udev can
// be searched, the found tty (app/serial_route.h). Says on `err` which port
// it chose and, on failure, why (several candidates are listed). Sets *route
// to "USB" or the port's path. Returns whether a device is open.
bool ConnectToDevice(TTerminalDisplay& display, const TFlashOptions& options,
                     const std::string& simulatedFolder, std::string* route, std::ostream& err);

// Selects options.port as the window's COM selection would (on `display`'s
// ComboBox1) and makes it the device link. Returns whether it was opened.
bool ConnectOverSerialPort(TTerminalDisplay& display, const TFlashOptions& options,
                           std::ostream& err);

// The name of a programming stage as the progress display shows it.
const char* StageName(TProgrammingStage stage);

// Says at which step, address and with which result code the last run
// failed (LastProgrammingFailure), and how many attempts its frame took.
void DescribeFailure(const TTraceLink& link, std::ostream& err);

// The link statistics of -v: bytes, frames by command, empty reads, time.
void DescribeLink(const TTraceLink& link, std::uint64_t micros, std::ostream& err);
