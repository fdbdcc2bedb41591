// PortOpenAdvice on Linux: the remedies are the udev rule and the group
// that owns the tty.

#include "app/serial_route.h"

std::string PortOpenAdvice(TPortOpenProblem problem)
{
    switch (problem) {
    case TPortOpenProblem::NONE:
        return "";
    case TPortOpenProblem::MISSING:
        return "It does not exist (is the device plugged in?); 'korvat-flash list' shows the\n"
               "FTDI serial ports present.";
    case TPortOpenProblem::NOT_A_PORT_NAME:
        return "It is not a serial port: only a path under /dev/ (a terminal) or COM1 to COM11\n"
               "is opened; 'korvat-flash list' shows the FTDI serial ports present.";
    case TPortOpenProblem::NO_PERMISSION:
        return "No permission to read and write it. Install the udev rule, then plug the\n"
               "device in again:\n"
               "    sudo cp packaging/70-korvat-ftdi.rules /etc/udev/rules.d/\n"
               "    sudo udevadm control --reload\n"
               "or join the group that owns the port (usually 'dialout'):\n"
               "    sudo usermod -aG dialout $USER    (then log in again)";
    case TPortOpenProblem::BUSY:
        return "Another program holds it (a terminal program, another korvat-flash);\n"
               "end that program first. Nothing was sent.";
    case TPortOpenProblem::NOT_A_SERIAL_PORT:
        return "It exists but cannot be set up as a serial port.";
    }
    return "";
}
