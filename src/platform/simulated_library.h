#pragma once
// --simulate: the whole real stack (the library loaded by name, CFTDI, the
// USB path) runs against the simulated D2XX library. The program finds that
// library relative to its own executable and makes it the one the D2XX
// binding's ordinary search finds; the simulated library is never put where
// the system's own search would find it, so a plain run can never pick it up,
// and a --simulate run checks that the library it loaded really is the
// simulated one before it talks to any device.
//
// Linux (simulated_library.cpp): the program re-executes itself once with
// LD_LIBRARY_PATH pointing at the library's folder (<build>/sim/d2xx, or
// <prefix>/lib/korvat-firmware/sim).
// Windows (simulated_library_win32.cpp): the folder sim\ beside
// korvat-flash.exe is added to this process's DLL search with
// AddDllDirectory; no re-execution.

#include <string>

// The environment variable that marks the re-executed process (Linux); it
// holds the folder of the simulated library.
inline constexpr const char* SIMULATED_LIBRARY_MARKER = "KORVAT_FLASH_SIMULATED_LIBRARY";

// The path of the running executable; empty when unknown.
std::string ExecutablePath();

// The folder holding the simulated D2XX library for the executable at
// `executablePath`; empty when there is none.
std::string FindSimulatedLibraryFolder(const std::string& executablePath);

// Makes the simulated library the one the D2XX binding will load, for the
// program started with `argv`. Returns its folder once this process may go
// on; on Linux the first call re-executes the program and does not return
// unless that failed. Returns empty, with the reason in *why, on failure.
std::string UseSimulatedLibrary(const char* const* argv, std::string* why);

// The file of the D2XX library loaded in this process (by CFTDI); empty
// when none is loaded. Loads nothing.
std::string LoadedD2xxLibraryPath();

// Whether the D2XX library loaded in this process (by CFTDI) lies in
// `folder`. False when none is loaded.
bool LoadedD2xxLibraryIsIn(const std::string& folder);
