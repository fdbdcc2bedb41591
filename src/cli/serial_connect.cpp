// korvat-flash's way to the device over a serial port (--port), and what it
// says when the port cannot be opened.

#include "cli/upgrade_connection.h"

#include "app/com_selection.h"
#include "app/programming_report.h"

#include <unistd.h>

bool ConnectOverSerialPort(TTerminalDisplay& display, const TFlashOptions& options,
                           std::ostream& err)
{
    UseComLink();
    display.comboItems = {options.port};
    display.comboIndex = 0;
    SelectComPort();
    if (LastConnectionOutcome() == TConnectionOutcome::CONNECTED) {
        return true;
    }
    err << "korvat-flash: no device found: the serial port " << options.port
        << " cannot be opened\n";
    if (access(options.port.c_str(), F_OK) != 0) {
        err << "  It does not exist. With an FTDI cable on the kernel's driver (ftdi_sio) it is\n"
               "  usually /dev/ttyUSB0; 'korvat-flash list' shows the ports present.\n";
    } else if (access(options.port.c_str(), R_OK | W_OK) != 0) {
        err << "  No permission to read and write it: add yourself to the group that owns\n"
               "  it (usually 'dialout') or install the udev rule (README).\n";
    } else {
        err << "  It exists but cannot be set up as a serial port.\n";
    }
    return false;
}
