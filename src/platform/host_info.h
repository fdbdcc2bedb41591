#pragma once
// What a program asks of the computer it runs on, besides the device: the
// time in UTC, the computer's name, where its state is kept, its own
// process, its arguments and files by UTF-8 name, where libraries may load
// from, and the serial ports present. What both systems share is written
// once (host_info.cpp); only the OS calls differ (host_info_posix.cpp, host_info_win32.cpp).

#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

// The wall-clock time now, ISO 8601 in UTC ("2026-12-14T09:58:31Z"), for a
// trace's header and the station log.
std::string UtcNow();

// This computer's name, for the station log; empty when unknown.
std::string HostName();

// The folder this program keeps its state in ($XDG_STATE_HOME, else
// ~/.local/state, then korvat-flash; on Windows %LOCALAPPDATA%\Korvat
// Firmware); empty when the system gives none.
std::string StateFolder();

// This process's own CPU time (user and system) in seconds and its peak
// memory in KiB, for the station's summary; false when unknown.
bool OwnCpuAndPeakMemory(double* cpuSeconds, long* peakKib);

// This process's id, and whether the process `id` on this computer is still
// running (true when unknown: a row is never taken from a live station).
long OwnProcessId();
bool ProcessRunning(long id);

// The OS's part of UtcNow: `time` broken down in UTC into *parts.
void UtcParts(std::time_t time, std::tm* parts);

// The program's arguments as UTF-8, argv[0] first. On Windows they are read
// again from the wide command line (CommandLineToArgvW): the C runtime's
// argv is in the ANSI code page, which cannot hold every name ("Größe" in a
// folder's name). On Linux argv as it is.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// std::fopen for a UTF-8 file name (on Windows through _wfopen).
std::FILE* OpenUtf8File(const std::string& name, const char* mode);

// Limits every library load after it, the system's own included, to the
// program's folder, System32 and folders the program adds: on Windows
// SetDefaultDllDirectories, so no load can search the current folder or
// PATH. Nothing on Linux, whose loader searches neither. Call first in main.
void RestrictLibrarySearch();

// The serial ports present, in order, each with what is behind it
// (the driver or the system's device name). Does not open any port.
std::vector<std::pair<std::string, std::string>> ListSerialPorts();
