#pragma once
// What a program asks of the computer it runs on, besides the device: the
// time in UTC, the computer's name, where its state is kept, and its own
// process. What both systems share is written once (host_info.cpp); only
// the OS calls differ (host_info_posix.cpp, host_info_win32.cpp).

#include <ctime>
#include <string>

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
