#pragma once
// The upgrade command's ways to the device, and its account of a failure.
// Each connection makes the core's own connection calls (app/usb_detection.h,
// app/com_selection.h) and, when they do not connect, says why on `err`,
// from the core's connection outcome record.

#include "cli/flash_options.h"
#include "cli/hex_input.h"
#include "cli/terminal_display.h"
#include "app/programming_report.h"
#include "app/serial_route.h"
#include "app/upgrade_time_model.h"
#include "cli/trace_link.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Closes the USB device or the COM port, and releases the port's lock.
void CloseDevicePort();

// Loads the D2XX library and connects to the device over USB: the window's
// first detection tick, or, with --serial, the device with that serial
// number, which must be described as the target. `simulatedFolder`, when not
// empty, is where the library loaded must come from (nothing is touched
// otherwise). Returns whether a device is open; with no --serial and more
// than one target on USB, none is: the targets are listed on `err`.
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

// What a failed run left on the device, from where it stopped: the blocks
// erased and what was written before the step that failed, and that the
// bootloader is intact (nothing below PROGRAM_START is ever erased or
// written). Says nothing for failures before the erase began.
void DescribeWhatWasWritten(const TProgrammingFailure& failure, std::ostream& err);

// An upgrade ended by `signal` while the sequence was in `stage`, after
// `enterTexts` enter-bootloader texts: where it stopped (the step and
// address of the failure record), what was written, and what to do.
void DescribeInterruption(const char* signal, TProgrammingStage stage, int enterTexts,
                          std::ostream& err);

// "1 byte", "4 bytes".
std::string ByteCount(long long count);

// Whether the run failed at the version check, its texts and request sent
// without a link failure, with not one byte received:
// nothing behind the port answered.
bool DeviceNeverAnswered(const TTraceLink& link);

// Whether the run failed before its first erase was sent, so that nothing
// on the device was erased or written.
bool FailedBeforeTheFirstErase();

// For a run that failed before its first erase: what was seen (no byte
// could be sent, no byte came back, or the version reply was not usable) and
// that nothing was written, on `place` ("USB" or the port).
void DescribeNothingWritten(const TTraceLink& link, const std::string& place, std::ostream& err);

// The image as one line: its sources (the embedded file by name, then each
// --hex file with its size and file SHA-256), the bytes of the image table,
// and the image's SHA-256 (ImageDigest) with what it covers.
std::string ImageIdentity(const std::vector<THexInput>& hexFiles);

// The device as one line: its description and serial number (from the D2XX
// library's list on USB; unknown through a serial port) and where it is.
std::string DeviceIdentity(const TFlashOptions& options, const std::string& simulatedFolder);

// The USB device behind serial port `port` (its node or a link to it) as
// the system's device list describes it; false when the list cannot be had
// or does not hold the port. Opens nothing.
bool SerialPortDetails(const std::string& port, TSerialDeviceInfo* details);

// Where the device was looked for: "USB" or the port's path.
std::string DevicePlace(const TFlashOptions& options);

// The version reply's four bytes in hexadecimal ("none" when there is none).
std::string VersionReplyText();

// A request by name and address, from its payload ("erase 0x000240").
std::string RequestName(const std::vector<std::uint8_t>& payload);

// -v's line settings: route, rate and framing, the waits in force, and the
// model's duration of the whole run.
void DescribeLinkSettings(const TLinkTiming& timing, const std::string& port,
                          std::uint64_t modelMicros, std::ostream& err);
