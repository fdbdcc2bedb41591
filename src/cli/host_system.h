#pragma once
// What korvat-flash needs of the system it runs on that Linux and Windows
// answer differently: the console and the serial ports' names. One file per
// platform (host_system_posix.cpp, host_system_win32.cpp); nothing here
// touches the device. Why a port would not open is in the route choice the
// run returns (run/route_choice.h), on both platforms. The
// time, the host's name, the state folder and the process's own figures are
// the platform's (platform/host_info.h), as are the arguments as UTF-8, the
// library search and the serial ports present; included here for the callers.

#include "platform/host_info.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// Whether progress on standard error can be a bar redrawn in place: a
// terminal on Linux; on Windows a console that understands virtual-terminal
// sequences (turned on here with ENABLE_VIRTUAL_TERMINAL_PROCESSING). False
// for a pipe, a file or an older console, which get plain lines.
bool PrepareProgressConsole();

// Makes the console show the UTF-8 text the program writes (a station's
// name, a file's path, a device's label): on Windows std::cout and
// std::cerr, where they are a console, write to it as UTF-16
// (WriteConsoleW), one call a flush. Pipes and files get the same UTF-8
// bytes as before. Nothing on Linux, whose terminals take UTF-8. Call it
// before anything is written.
void PrepareConsoleText();

// Keeps a reader that goes away (a closed pipe on standard output or error)
// from ending the program mid-write: on Linux SIGPIPE is ignored, so such a
// write fails with EPIPE and the stream remembers it. Windows only fails the
// write, so nothing is done there.
void SurviveClosedOutput();

// The width of the terminal on standard error in columns; 0 when it is not a
// terminal or the width is unknown.
int TerminalColumns();

// --help's words that differ per platform: the exit statuses (with how a
// run is stopped there), what ends a station, and where the station log is
// kept by default (DefaultStationLogPath, cli/station.h).
extern const char* const EXIT_STATUS_HELP;
extern const char* const STATION_STOP_HELP;
extern const char* const DEFAULT_STATION_LOG_HELP;

// Makes standard output take the bytes written as they are, for exports
// whose line ends are part of the format: Windows' C runtime writes
// standard output in text mode, which turns every "\n" into "\r\n" (and a
// CSV line's "\r\n" into "\r\r\n"). Flushes what was written before.
// Nothing on Linux.
void WriteStandardOutputAsBytes();

// The D2XX library's file name as users know it on this platform.
extern const char* const D2XX_LIBRARY_FILE;
// Where a D2XX library is found before the simulated one, for --simulate's
// refusal.
extern const char* const D2XX_FOUND_FIRST;
// What to do when the D2XX library cannot be loaded, and what usually keeps
// a device from being found on USB: lines for `no device found`, each
// beginning with two spaces and ending with '\n'.
extern const char* const D2XX_MISSING_ADVICE;
extern const char* const USB_NOT_FOUND_CAUSES;
// The heading of `list`'s section of FTDI serial ports (what --port auto
// and the automatic route choose among).
extern const char* const FTDI_PORTS_HEADING;
// A typical serial port name for the device, for messages ("/dev/ttyUSB0",
// "COM3").
extern const char* const SERIAL_PORT_EXAMPLE;
// Whether a file named after a device (platform/device_file_name.h) is that
// device here, in every folder: on Windows, not on Linux.
extern const bool DEVICE_NAMES_IN_EVERY_FOLDER;
