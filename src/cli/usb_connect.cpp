// korvat-flash's way to the device over USB, through the D2XX library, and
// what it says when no device could be reached.

#include "cli/usb_connect.h"

#include "app/device_details.h"
#include "app/programming_report.h"
#include "app/serial_route.h"
#include "app/usb_detection.h"
#include "cli/auto_connect.h"
#include "cli/host_system.h"
#include "cli/simulated_library.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

std::vector<std::string> SerialDevicesPresent()
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ttyUSB", 0) == 0) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

void ExplainNoUsbDevice(const TFlashOptions& options, std::ostream& err)
{
    err << "korvat-flash: no device found\n";
    const TConnectionOutcome outcome = LastConnectionOutcome();
    if (outcome == TConnectionOutcome::LIBRARY_MISSING ||
        outcome == TConnectionOutcome::ENTRY_POINT_MISSING) {
        err << "  The D2XX library (" << D2XX_LIBRARY_FILE
            << ") could not be loaded, or lacks entry points.\n"
            << D2XX_MISSING_ADVICE;
        return;
    }
    if (outcome == TConnectionOutcome::OPEN_FAILED) {
        err << "  A device described \"" << USB_DEVICE_DESCRIPTION
            << "\" is attached but could not be opened";
        if (!options.serial.empty()) {
            err << " by the serial number " << options.serial;
        }
        err << ".\n";
    } else if (outcome == TConnectionOutcome::NO_FTDI_DEVICE) {
        err << "  The D2XX library sees no FTDI device.\n";
    } else {
        err << "  FTDI devices are attached, but none is described \"" << USB_DEVICE_DESCRIPTION
            << "\" (see 'korvat-flash list').\n";
        return;
    }
    err << USB_NOT_FOUND_CAUSES;
    const std::vector<std::string> ttys = SerialDevicesPresent();
    for (const std::string& tty : ttys) {
        err << "  Present now: " << tty << " (a serial driver holds an FTDI-like device)\n";
    }
}

// Opening by serial number skips the description test of the connection,
// so it is made here: the device with that serial must be the target.
bool SerialNumberIsTarget(const std::string& serial, std::ostream& err)
{
    std::optional<std::string> description;  // that of the device with the serial number
    DWORD count = 0;
    const int status = WalkDeviceList(&count, [&](DWORD, const TDeviceDetails* details) {
        if (details == nullptr || details->serialNumber != serial) {
            return true;
        }
        description = details->description;
        return false;
    });
    if (status != 0) {
        err << "korvat-flash: no device found: the D2XX library cannot list its devices\n";
        return false;
    }
    if (description) {
        if (IsTargetDescription(*description)) {
            return true;
        }
        err << "korvat-flash: no device found: the FTDI device with the serial number " << serial
            << " is described \"" << *description << "\", not \"" << USB_DEVICE_DESCRIPTION
            << "\"\n";
        return false;
    }
    err << "korvat-flash: no device found: no FTDI device has the serial number " << serial
        << " (see 'korvat-flash list')\n";
    return false;
}

// Opened by its description, the device is the first target the library
// lists; with more than one the user must choose, by the rule the serial
// route follows too. Checked after the open, whose detection tick must see
// the library as the window's first tick does; nothing has been sent yet.
bool OnlyTargetOnUsb(std::ostream& err)
{
    std::vector<std::string> serialNumbers;
    DWORD count = 0;
    const int status = WalkDeviceList(&count, [&serialNumbers](DWORD, const TDeviceDetails* details) {
        if (details != nullptr && IsTargetDescription(details->description)) {
            serialNumbers.push_back(details->serialNumber);
        }
        return true;
    });
    if (status != 0) {
        return true;  // the open found one; the list adds nothing to go by
    }
    std::size_t chosen = 0;
    if (ChooseTarget(serialNumbers, "", &chosen) != TSerialSearchOutcome::SEVERAL) {
        return true;
    }
    CloseDevicePort();
    err << "korvat-flash: several devices described \"" << USB_DEVICE_DESCRIPTION
        << "\" found on USB; choose one with --serial NUMBER:\n";
    for (const std::string& serial : serialNumbers) {
        err << "    serial " << (serial.empty() ? "(none)" : serial) << "\n";
    }
    return false;
}

}  // namespace

bool ConnectOverUsb(const TFlashOptions& options, const std::string& simulatedFolder,
                    std::ostream& err)
{
    LoadUsbLibrary();
    if (!simulatedFolder.empty() && !LoadedD2xxLibraryIsIn(simulatedFolder)) {
        const std::string loaded = LoadedD2xxLibraryPath();
        err << "korvat-flash: --simulate: the D2XX library loaded is "
            << (loaded.empty() ? std::string("not known") : loaded)
            << ", which is not the simulated one: that must be " << D2XX_LIBRARY_FILE << " in "
            << simulatedFolder << ", and no other " << D2XX_LIBRARY_FILE
            << " may be found first (" << D2XX_FOUND_FIRST << "); nothing was sent\n";
        return false;
    }
    if (options.serial.empty()) {
        DetectUsbDevice();  // the detection timer's tick, as the window's first one
    } else {
        // Building the device-information list ends the library's "no list
        // yet" answer that the detection tick waits for, so the connection
        // is made directly, once.
        if (!SerialNumberIsTarget(options.serial, err)) {
            return false;
        }
        ConnectUsbDeviceBySerialNumber(options.serial);
    }
    if (UsbDeviceConnected()) {
        return options.serial.empty() ? OnlyTargetOnUsb(err) : true;
    }
    ExplainNoUsbDevice(options, err);
    return false;
}
