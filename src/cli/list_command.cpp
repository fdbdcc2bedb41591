// korvat-flash list: what the D2XX library reports, and the serial ports the
// system offers, so a user can tell which route reaches the device.

#include "cli/list_command.h"

#include "cli/terminal_text.h"

#include "app/device_details.h"
#include "cli/host_system.h"
#include "platform/simulated_library.h"
#include "app/usb_detection.h"
#include "platform/serial_device_finder.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// More than the description list of the connection can hold; a longer list
// is cut here, saying so.
constexpr DWORD MAX_LISTED = 64;

}  // namespace

int RunListCommand(const TFlashOptions&, TFlashIo& io, const std::string& simulatedFolder)
{
    LoadUsbLibrary();
    // Which provider serves the USB route: FTDI's library, or (Linux) the
    // project's one over libftdi1 when FTDI's is not installed.
    const char* provider = UsbProviderName();
    io.out << "FTDI devices (D2XX library";
    if (!simulatedFolder.empty()) {
        io.out << ", simulated";
    } else if (provider != nullptr) {
        io.out << ": " << provider;
    }
    io.out << "):\n";
    const std::string usbRoute = std::string("USB (") + (provider != nullptr ? provider : "") + ")";
    if (!simulatedFolder.empty() && !LoadedD2xxLibraryIsIn(simulatedFolder)) {
        io.out << "  the library loaded is not the simulated one\n";
    } else if (!DeviceListingAvailable()) {
        io.out << "  the D2XX library (" << D2XX_LIBRARY_FILE
               << ") is not installed, or lacks entry points\n";
    } else {
        DWORD count = 0;
        char line[160];
        const int status = WalkDeviceList(&count, [&](DWORD index, const TDeviceDetails* details) {
            if (index == 0) {
                std::snprintf(line, sizeof line, "  %-5s  %-32s  %-16s  %s\n", "index",
                              "description", "serial number", "target");
                io.out << line;
            }
            if (details == nullptr) {
                std::snprintf(line, sizeof line, "  %-5u  (no details)\n",
                              static_cast<unsigned>(index));
                io.out << line;
                return index + 1 < MAX_LISTED;
            }
            const bool target = IsTargetDescription(details->description);
            std::snprintf(line, sizeof line, "  %-5u  %-32s  %-16s  %s\n",
                          static_cast<unsigned>(index), TerminalText(details->description).c_str(),
                          TerminalText(details->serialNumber).c_str(), target ? "yes" : "no");
            io.out << line;
            // The route each device would take. No strings at all: the
            // provider could not open the USB node to read them, so the
            // programs go on to the kernel's tty.
            if (target) {
                std::snprintf(line, sizeof line, "         route: %s\n", usbRoute.c_str());
                io.out << line;
            } else if (details->description.empty() && details->serialNumber.empty()) {
                io.out << "         route: serial (no access to the USB node)\n";
            }
            return index + 1 < MAX_LISTED;
        });
        if (status != 0) {
            io.out << "  the library could not list the devices (status " << status << ")\n";
        } else if (count == 0) {
            io.out << "  none\n";
        } else if (count > MAX_LISTED) {
            io.out << "  ... and " << (count - MAX_LISTED) << " more\n";
        }
    }

    // What --port auto and the automatic route choose among.
    io.out << FTDI_PORTS_HEADING << "\n";
    std::vector<TSerialDeviceInfo> ftdiPorts;
    if (!ListFtdiSerialDevices(&ftdiPorts)) {
        io.out << "  cannot be searched here (no udev)\n";
    } else if (ftdiPorts.empty()) {
        io.out << "  none\n";
    } else {
        char line[200];
        std::snprintf(line, sizeof line, "  %-16s  %-32s  %-16s  %s\n", "node", "description",
                      "serial number", "target");
        io.out << line;
        for (const TSerialDeviceInfo& port : ftdiPorts) {
            std::snprintf(line, sizeof line, "  %-16s  %-32s  %-16s  %s\n",
                          port.deviceNode.c_str(), TerminalText(port.description).c_str(),
                          TerminalText(port.serialNumber).c_str(),
                          port.description == SERIAL_DEVICE_DESCRIPTION ? "yes" : "no");
            io.out << line;
        }
    }

    io.out << "Serial ports:\n";
    const auto ports = ListSerialPorts();
    if (ports.empty()) {
        io.out << "  none\n";
    }
    for (const auto& [path, driver] : ports) {
        io.out << "  " << path << "  (" << driver << ")\n";
    }
    return FLASH_EXIT_OK;
}
