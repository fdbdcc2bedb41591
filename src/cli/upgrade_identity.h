#pragma once
// What korvat-flash says it writes and to what: the image by name, size and
// SHA-256, the device by description, serial number and place with its
// bootloader's version reply, and with -v the link's settings. The requests'
// names are the protocol's (protocol/request_name.h).

#include "app/connected_device.h"
#include "app/serial_route.h"
#include "app/upgrade_time_model.h"
#include "cli/flash_options.h"
#include "cli/hex_input.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// The image as one line: its sources (the embedded file by name, then each
// --hex file with its size and file SHA-256), the bytes of the image table,
// and the image's SHA-256 (ImageDigest) with what it covers.
std::string ImageIdentity(const std::vector<THexInput>& hexFiles);

// The device as one line: its description and serial number (from the D2XX
// library's list on USB; unknown through a serial port) and where it is.
std::string DeviceIdentity(const TFlashOptions& options, const std::string& simulatedFolder);

// Where the device was looked for: "USB" or the port's path.
std::string DevicePlace(const TFlashOptions& options);

// The version reply's four bytes in hexadecimal, its checksum byte left out
// ("none" when there is none).
std::string VersionReplyText(const std::vector<std::uint8_t>& reply);

// -v's line settings: route, rate and framing, the waits in force, and the
// model's duration of the whole run.
void DescribeLinkSettings(const TLinkTiming& timing, const std::string& port,
                          std::uint64_t modelMicros, std::ostream& err);
