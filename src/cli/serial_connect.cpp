// korvat-flash's way to the device over a serial port (--port), and what it
// says when the port cannot be opened.

#include "cli/upgrade_connection.h"

#include "app/com_selection.h"
#include "app/programming_report.h"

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
    switch (LastPortOpenFailure()) {
    case TPortOpenFailure::NOT_FOUND:
    case TPortOpenFailure::BAD_NAME:
        err << "  It does not exist. With an FTDI cable on the kernel's driver (ftdi_sio) it is\n"
               "  usually /dev/ttyUSB0; 'korvat-flash list' shows the ports present.\n";
        break;
    case TPortOpenFailure::NO_PERMISSION:
        err << "  No permission to read and write it: add yourself to the group that owns\n"
               "  it (usually 'dialout') or install the udev rule (README).\n";
        break;
    case TPortOpenFailure::IN_USE:
        err << "  Another program holds it (a terminal program, another korvat-flash);\n"
               "  end that program first. Nothing was sent.\n";
        break;
    case TPortOpenFailure::NOT_A_SERIAL_PORT:
        err << "  It is not a serial port (not a terminal device).\n";
        break;
    default:
        err << "  It exists but cannot be set up as a serial port.\n";
        break;
    }
    return false;
}
