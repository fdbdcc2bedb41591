// korvat-flash's choice of route when no port path is given: D2XX first,
// then the device's tty found through udev (app/serial_route.h decides when);
// --port auto goes to the tty at once.

#include "cli/auto_connect.h"

#include "app/process_state.h"
#include "app/programming_report.h"
#include "app/serial_route.h"
#include "cli/serial_connect.h"
#include "cli/usb_connect.h"

#include <sstream>

namespace {

void ListCandidates(const std::vector<TSerialDeviceInfo>& candidates, std::ostream& err)
{
    for (const TSerialDeviceInfo& device : candidates) {
        err << "    " << device.deviceNode << "  \"" << device.description << "\"  serial "
            << (device.serialNumber.empty() ? "(none)" : device.serialNumber) << "\n";
    }
}

// The serial route: the search, the choice, the port opened as --port
// would. `usbAccount`, when not empty, is why D2XX did not serve, shown only
// if this route does not either.
bool ConnectOverFoundPort(TTerminalDisplay& display, const TFlashOptions& options,
                          const std::string& usbAccount, std::string* route, std::ostream& err)
{
    const TSerialRouteChoice choice = ChooseSerialDevice(options.serial);
    switch (choice.outcome) {
    case TSerialSearchOutcome::ONE: {
        TFlashOptions chosen = options;
        chosen.port = choice.chosen.deviceNode;
        if (!options.quiet) {
            err << "korvat-flash: using the serial port " << chosen.port << " (\""
                << choice.chosen.description << "\", serial "
                << (choice.chosen.serialNumber.empty() ? "(none)" : choice.chosen.serialNumber)
                << ")\n";
        }
        *route = chosen.port;
        return ConnectOverSerialPort(display, chosen, err);
    }
    case TSerialSearchOutcome::SEVERAL:
        err << "korvat-flash: several devices found; choose one with --serial NUMBER or "
               "--port PATH:\n";
        ListCandidates(choice.candidates, err);
        return false;
    case TSerialSearchOutcome::NO_SUCH_SERIAL:
        err << "korvat-flash: no device found: none has the serial number " << options.serial
            << "; found:\n";
        ListCandidates(choice.candidates, err);
        return false;
    case TSerialSearchOutcome::NONE:
        err << (usbAccount.empty() ? "korvat-flash: no device found\n" : usbAccount)
            << "  No serial port of an FTDI device described \"" << SERIAL_DEVICE_DESCRIPTION
            << "\" is present either ('korvat-flash list' shows what is).\n";
        return false;
    case TSerialSearchOutcome::UNAVAILABLE:
        break;
    }
    err << (usbAccount.empty() ? "korvat-flash: no device found\n" : usbAccount)
        << "  The serial ports cannot be searched here (no udev); name one with --port PATH.\n";
    return false;
}

}  // namespace

bool ConnectToDevice(TTerminalDisplay& display, const TFlashOptions& options,
                     const std::string& simulatedFolder, std::string* route, std::ostream& err)
{
    if (options.port == FLASH_PORT_AUTO) {
        return ConnectOverFoundPort(display, options, "", route, err);
    }
    if (!options.port.empty()) {
        *route = options.port;
        return ConnectOverSerialPort(display, options, err);
    }
    *route = "USB";
    if (!simulatedFolder.empty()) {
        return ConnectOverUsb(options, simulatedFolder, err);
    }
    // D2XX's account of a failure is kept until the other route has had its
    // turn: a user who reaches the device one way need not read it.
    std::ostringstream usbAccount;
    if (ConnectOverUsb(options, simulatedFolder, usbAccount)) {
        return true;
    }
    if (!SerialRouteAfterUsb(LastConnectionOutcome())) {
        err << usbAccount.str();
        return false;
    }
    return ConnectOverFoundPort(display, options, usbAccount.str(), route, err);
}

void CloseDevicePort()
{
    ResetLinkState();
}
