// PortOpenAdvice on Windows: the serial layer opens COM1 to COM256 only, and
// a port another program holds refuses the open (Windows reports that as an
// access denial, so NO_PERMISSION hardly occurs).

#include "app/serial_route.h"

bool PortNameIsBadInput(const std::string& name)
{
    return !SerialPortNameIsOpenable(name.c_str());
}

std::string PortOpenAdvice(TPortOpenProblem problem)
{
    switch (problem) {
    case TPortOpenProblem::NONE:
        return "";
    case TPortOpenProblem::MISSING:
        return "It does not exist (is the device plugged in?); 'korvat-flash list' shows the\n"
               "COM ports present.";
    case TPortOpenProblem::NOT_A_PORT_NAME:
        // COM0, LPT1, a file's path: said before anything about existing.
        return "Only COM1 to COM256 can be opened (written COM5, com5, COM5: or \\\\.\\COM5).\n"
               "'korvat-flash list' shows the COM ports present.";
    case TPortOpenProblem::NO_PERMISSION:
        return "No permission to read and write it.";
    case TPortOpenProblem::BUSY:
        return "Another program holds it (a terminal program, another korvat-flash, or the\n"
               "D2XX route to the same chip); end that program first. Nothing was sent.";
    case TPortOpenProblem::NOT_A_SERIAL_PORT:
        return "It exists but cannot be set up as a serial port.";
    }
    return "";
}
