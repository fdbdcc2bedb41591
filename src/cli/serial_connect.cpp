// korvat-flash's way to the device over a serial port (--port), and what it
// says when the port cannot be opened.

#include "cli/upgrade_connection.h"

#include "app/com_selection.h"
#include "app/programming_report.h"
#include "cli/host_system.h"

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
    switch (DiagnosePort(options.port)) {
    case TPortProblem::NAME_REFUSED:
        err << "  Only COM1 to COM11 can be opened; a port numbered higher can be renumbered\n"
               "  in its properties (Port Settings, Advanced, COM Port Number).\n";
        break;
    case TPortProblem::MISSING:
        err << "  It does not exist. With an FTDI cable on the system's serial driver it is\n"
               "  usually " << SERIAL_PORT_EXAMPLE
            << "; 'korvat-flash list' shows the ports present.\n";
        break;
    case TPortProblem::NO_PERMISSION:
        err << "  No permission to read and write it: add yourself to the group that owns\n"
               "  it (usually 'dialout') or install the udev rule (README).\n";
        break;
    case TPortProblem::IN_USE:
        err << "  Another program holds it; close that program first.\n";
        break;
    case TPortProblem::OTHER:
        err << "  It exists but cannot be set up as a serial port.\n";
        break;
    }
    return false;
}
