// What korvat-flash says of the route to the device (run/route_choice.h
// chooses it): which port it took, what the serial route could not set up,
// and, when no device is open, why, with the candidates to choose from.

#include "cli/route_text.h"

#include "app/serial_route.h"
#include "app/usb_detection.h"
#include "cli/host_system.h"
#include "platform/simulated_library.h"
#include "run/route_choice.h"

#include <filesystem>
#include <sstream>
#include <system_error>

namespace {

std::string SerialOrNone(const std::string& serial)
{
    return serial.empty() ? "(none)" : serial;
}

void ListCandidates(const std::vector<TSerialDeviceInfo>& candidates, std::ostream& err)
{
    for (const TSerialDeviceInfo& device : candidates) {
        err << "    " << device.deviceNode << "  \"" << device.description << "\"  serial "
            << SerialOrNone(device.serialNumber) << "\n";
    }
}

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

// D2XX's connection calls reached no device.
void ExplainNoUsbDevice(TConnectionOutcome outcome, const std::string& serial, std::ostream& err)
{
    err << "korvat-flash: no device found\n";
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
        if (!serial.empty()) {
            err << " by the serial number " << serial;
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
    for (const std::string& tty : SerialDevicesPresent()) {
        err << "  Present now: " << tty << " (a serial driver holds an FTDI-like device)\n";
    }
}

// Why D2XX did not serve; empty when it was not tried.
std::string UsbAccount(const TUsbAttempt& usb, const std::string& serial)
{
    std::ostringstream err;
    switch (usb.result) {
    case TUsbResult::NOT_TRIED:
    case TUsbResult::CONNECTED:
        break;
    case TUsbResult::NOT_REACHED:
        ExplainNoUsbDevice(usb.connection, serial, err);
        break;
    case TUsbResult::LIST_FAILED:
        err << "korvat-flash: no device found: the D2XX library cannot list its devices\n";
        break;
    case TUsbResult::NO_SUCH_SERIAL:
        err << "korvat-flash: no device found: no FTDI device has the serial number " << serial
            << " (see 'korvat-flash list')\n";
        break;
    case TUsbResult::NOT_TARGET:
        err << "korvat-flash: no device found: the FTDI device with the serial number " << serial
            << " is described \"" << usb.description << "\", not \"" << USB_DEVICE_DESCRIPTION
            << "\"\n";
        break;
    case TUsbResult::SEVERAL:
        err << "korvat-flash: several devices described \"" << USB_DEVICE_DESCRIPTION
            << "\" found on USB; choose one with --serial NUMBER:\n";
        for (const std::string& each : usb.targetSerials) {
            err << "    serial " << SerialOrNone(each) << "\n";
        }
        break;
    }
    return err.str();
}

}  // namespace

void SayRouteChoice(const TRouteChoice& choice, const std::string& serial, std::ostream& err)
{
    const std::string usbAccount = UsbAccount(choice.usb, serial);
    const std::string noDevice = usbAccount.empty() ? "korvat-flash: no device found\n" : usbAccount;
    switch (choice.outcome) {
    case TRouteOutcome::CONNECTED: {
        std::istringstream shortfall(choice.shortfall);
        for (std::string line; std::getline(shortfall, line);) {
            err << "korvat-flash: serial route: " << line << "\n";
        }
        return;
    }
    case TRouteOutcome::USB_FAILED:
        err << usbAccount;
        return;
    case TRouteOutcome::PORT_NOT_OPENED: {
        err << "korvat-flash: no device found: the serial port " << choice.port
            << " cannot be opened\n";
        std::istringstream advice(PortOpenAdvice(choice.portProblem));
        for (std::string line; std::getline(advice, line);) {
            err << "  " << line << "\n";
        }
        return;
    }
    case TRouteOutcome::SEARCH_SEVERAL:
        err << "korvat-flash: several devices found; choose one with --serial NUMBER or "
               "--port PATH:\n";
        ListCandidates(choice.candidates, err);
        return;
    case TRouteOutcome::SEARCH_NO_SUCH_SERIAL:
        err << "korvat-flash: no device found: none has the serial number " << serial
            << "; found:\n";
        ListCandidates(choice.candidates, err);
        return;
    case TRouteOutcome::SEARCH_NONE:
        err << noDevice << "  No serial port of an FTDI device described \""
            << SERIAL_DEVICE_DESCRIPTION
            << "\" is present either ('korvat-flash list' shows what is).\n";
        return;
    case TRouteOutcome::SEARCH_UNAVAILABLE:
        err << noDevice
            << "  The serial ports cannot be searched here (no udev); name one with --port PATH.\n";
        return;
    }
}

void SayFoundPort(const TSerialDeviceInfo& device, bool quiet, std::ostream& err)
{
    if (!quiet) {
        err << "korvat-flash: using the serial port " << device.deviceNode << " (\""
            << device.description << "\", serial " << SerialOrNone(device.serialNumber) << ")\n";
    }
}

bool SimulatedLibraryLoaded(const std::string& simulatedFolder, std::ostream& err)
{
    LoadUsbLibrary();
    if (LoadedD2xxLibraryIsIn(simulatedFolder)) {
        return true;
    }
    const std::string loaded = LoadedD2xxLibraryPath();
    err << "korvat-flash: --simulate: the D2XX library loaded is "
        << (loaded.empty() ? std::string("not known") : loaded)
        << ", which is not the simulated one: that must be " << D2XX_LIBRARY_FILE << " in "
        << simulatedFolder << ", and no other " << D2XX_LIBRARY_FILE << " may be found first ("
        << D2XX_FOUND_FIRST << "); nothing was sent\n";
    return false;
}

TRouteRequest RouteRequestOf(const TFlashOptions& options, const std::string& simulatedFolder)
{
    TRouteRequest request;
    request.findPort = options.port == FLASH_PORT_AUTO;
    request.port = request.findPort ? "" : options.port;
    request.serial = options.serial;
    request.usbOnly = !simulatedFolder.empty();
    return request;
}
