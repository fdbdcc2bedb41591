// What korvat-flash says it writes and to what: the image by name, size and
// SHA-256, the device by description, serial number and place with its
// bootloader's version reply, and with -v the link's settings.

#include "cli/upgrade_identity.h"

#include "app/device_details.h"
#include "app/programming_report.h"
#include "app/usb_detection.h"
#include "run/byte_count.h"
#include "image/embedded_image.h"
#include "image/image_digest.h"
#include "image/image_table.h"
#include "image/sha256.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// The digest is taken over the file's bytes as held in memory, not over the image decoded from
// them, so two files that decode alike but differ in line endings show different digests.
std::string FileIdentity(const std::string& name, const std::string& bytes)
{
    // The size is passed explicitly, so a zero byte inside the string is counted and hashed like
    // any other.
    return name + " (" + ByteCount(static_cast<long long>(bytes.size())) + ", file SHA-256 " +
           Sha256Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) + ")";
}

std::string BaseName(const std::string& path)
{
    // "out/fw.hex" gives "fw.hex"; a path without a slash comes back whole, and one ending in a
    // slash gives an empty name.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The sources come from hexFiles, but the byte count and digest are read from the image table's
// state at the time of the call, so the files need to be loaded into it first.
std::string ImageIdentity(const std::vector<THexInput>& hexFiles)
{
    std::string text = std::string("embedded ") + EmbeddedImageName();
    for (const THexInput& file : hexFiles) {
        text += " + " + FileIdentity(BaseName(file.name), file.bytes);
    }
    // The same digest the trace's header and --json name.
    const TImageDigest digest = ImageDigest(!hexFiles.empty());
    return text + "; " + std::to_string(imageCount) + " image bytes; SHA-256 " + digest.sha256 +
           " (" + digest.covers + ")";
}

std::string DevicePlace(const TFlashOptions& options)
{
    return options.port.empty() ? std::string("USB") : options.port;
}

std::string DeviceIdentity(const TFlashOptions& options, const std::string& simulatedFolder)
{
    const std::string simulated = simulatedFolder.empty() ? "" : " (simulated)";
    if (!options.port.empty()) {
        TSerialDeviceInfo port;
        if (SerialPortDetails(options.port, &port) && !port.description.empty()) {
            return port.description + ", serial number " +
                   (port.serialNumber.empty() ? "(none)" : port.serialNumber) + ", on " +
                   options.port;
        }
        return "on " + options.port + " (description and serial number unknown: not a USB " +
               "serial port the system describes)";
    }
    // The device opened is the first described as the target, or the one
    // with the serial number asked for.
    std::string identity;
    DWORD count = 0;
    WalkDeviceList(&count, [&](DWORD, const TDeviceDetails* details) {
        if (details == nullptr || !IsTargetDescription(details->description) ||
            (!options.serial.empty() && details->serialNumber != options.serial)) {
            return true;
        }
        identity = details->description + ", serial number " + details->serialNumber + ", on USB" +
                   simulated;
        return false;
    });
    if (!identity.empty()) {
        return identity;
    }
    return USB_DEVICE_DESCRIPTION + std::string(", serial number ") +
           (options.serial.empty() ? "unknown" : options.serial) + ", on USB" + simulated;
}

std::string VersionReplyText()
{
    const std::vector<std::uint8_t>& reply = LastVersionReply();
    if (reply.empty()) {
        return "none";
    }
    // The stored reply ends with its checksum byte, which is not the version.
    std::string text;
    // Writing the bound as i + 1 avoids unsigned wrap-around; a five-byte reply prints four bytes,
    // as in "01 02 03 04".
    for (std::size_t i = 0; i + 1 < reply.size(); ++i) {
        // Room for a space, two hex digits and the terminating null.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%s%02X", i == 0 ? "" : " ", reply[i]);
        text += hex;
    }
    return text;
}

void DescribeLinkSettings(const TLinkTiming& timing, const std::string& port,
                          std::uint64_t modelMicros, std::ostream& err)
{
    std::ostringstream line;
    line << "korvat-flash: link: "
         << (timing.usb ? std::string("USB through the D2XX library") : "serial port " + port)
         << ", " << timing.baud << " baud 8N1, no flow control; ";
    // Tested before the route, because a fast link reads the same over USB and serial.
    if (timing.fast) {
        line << "fast link: every wait ends when the device answers, no erase pauses";
    } else if (timing.usb) {
        line << "original timing: 150 ms before each receive, 100 ms before each erase";
    } else {
        // These waits are literal text, not values from timing, so a change to the real waits must
        // be repeated here.
        line << "original timing: 100 ms before each erase, receives end at the first byte "
                "(280 ms time-out)";
    }
    // The tenths are cut off, not rounded: 12399999 microseconds gives 12 and 123 % 10 = 3,
    // printed as "12.3 s".
    line << "; 10 x 300 ms to enter the bootloader; modelled duration "
         << modelMicros / 1000000 << "." << (modelMicros / 100000) % 10 << " s\n";
    err << line.str();
}
