// korvat-flash's way to the device over a serial port (--port), and what it
// says when the port cannot be opened.

#include "cli/serial_connect.h"

#include "app/com_selection.h"
#include "app/programming_report.h"
#include "app/serial_route.h"

#include <sstream>
#include <string>

bool ConnectOverSerialPort(TTerminalDisplay& display, const TFlashOptions& options,
                           std::ostream& err)
{
    UseComLink();
    display.comboItems = {options.port};
    display.comboIndex = 0;
    SelectComPort();
    if (LastConnectionOutcome() == TConnectionOutcome::CONNECTED) {
        // The USB route sets the chip up fully; here only what the kernel's
        // driver lets us, and the user learns what was left out.
        SetUpChipOnSerialRoute(options.port);
        std::istringstream shortfall(SerialSetUpShortfall());
        for (std::string line; std::getline(shortfall, line);) {
            err << "korvat-flash: serial route: " << line << "\n";
        }
        return true;
    }
    err << "korvat-flash: no device found: the serial port " << options.port
        << " cannot be opened\n";
    // The reason comes from the failed open itself: a check of the path's
    // mode says nothing for root, and nothing of a port another program holds.
    std::istringstream advice(PortOpenAdvice(LastPortOpenProblem()));
    for (std::string line; std::getline(advice, line);) {
        err << "  " << line << "\n";
    }
    return false;
}
