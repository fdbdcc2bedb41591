// host_system.h on Linux: a terminal is a tty.

#include "cli/host_system.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

// A const at namespace scope is private to its file unless an extern declaration comes first. The
// include of host_system.h supplies it for these constants; without it, other files using them
// would not link.
const char* const EXIT_STATUS_HELP =
    "Exit status: 0 success, 1 programming error, 2 bad input or usage,\n"
    "3 no device found or nothing written; 129/130/143 stopped by\n"
    "SIGHUP/SIGINT/SIGTERM. With --all and station, 1 when any device did\n"
    "not succeed, 4 when the station log could not record every outcome\n"
    "(docs/station.md).";
const char* const STATION_STOP_HELP = "Ctrl-C or SIGTERM";
const char* const DEFAULT_STATION_LOG_HELP =
    "korvat-flash/station.sqlite in the user's state folder";
const char* const D2XX_LIBRARY_FILE = "libftd2xx.so";
const char* const D2XX_FOUND_FIRST = "one preloaded, or loaded already";
const char* const SERIAL_PORT_EXAMPLE = "/dev/ttyUSB0";
const bool DEVICE_NAMES_IN_EVERY_FOLDER = false;
const char* const D2XX_MISSING_ADVICE =
    "  Install FTDI's D2XX library (README: \"A real device on Linux\"), or use the\n"
    "  system's serial driver with --port /dev/ttyUSB0 (or --port auto).\n";
const char* const USB_NOT_FOUND_CAUSES =
    "  What usually causes this on Linux:\n"
    "  - the kernel's serial driver (ftdi_sio) holds the device: unbind it (README),\n"
    "    or use it instead with --port /dev/ttyUSB0;\n"
    "  - missing permissions on the USB device: install the udev rule\n"
    "    (70-korvat-ftdi.rules) and plug the device in again;\n"
    "  - the device is not plugged in, or its cable carries power only.\n";
const char* const FTDI_PORTS_HEADING = "FTDI serial ports (kernel driver):";

void PrepareConsoleText() {}

// Only standard error is asked, so redirecting standard output does not turn the bar off.
bool PrepareProgressConsole()
{
    return isatty(STDERR_FILENO) == 1;
}

// This holds for the whole process: a write to any pipe whose reader has gone returns an error,
// which the writer has to notice itself.
void SurviveClosedOutput()
{
    // Ignored, not handled: the disposition is inherited by the station's
    // workers across exec, so a station that goes away cannot kill them
    // half-way through a write either.
    signal(SIGPIPE, SIG_IGN);
}

int TerminalColumns()
{
    // Asked afresh on each call, so a resized window is seen. A terminal that reports zero columns
    // gives the same 0 as a failed call.
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

// Linux has no text mode, so "\r\n" already goes out unchanged. Nothing is flushed here, unlike on
// Windows.
void WriteStandardOutputAsBytes() {}

