#pragma once
// --simulate: the whole real stack (the library loaded by name, CFTDI, the
// USB path) runs against the simulated D2XX library. The program finds that
// library relative to its own executable and re-executes itself once with
// LD_LIBRARY_PATH pointing at its folder; the simulated library is never put
// where the system's own search would find it, so a plain run can never pick
// it up, and a --simulate run checks that the library it loaded really is the
// simulated one before it talks to any device.
//
// Linux only (it relies on /proc/self/exe, LD_LIBRARY_PATH and dladdr).

#include <string>

// The environment variable that marks the re-executed process; it holds the
// folder of the simulated library.
inline constexpr const char* SIMULATED_LIBRARY_MARKER = "KORVAT_FLASH_SIMULATED_LIBRARY";

// The path of the running executable; empty when unknown.
std::string ExecutablePath();

// The folder holding the simulated libftd2xx.so for the executable at
// `executablePath`: in the build tree (<build>/src/cli/korvat-flash ->
// <build>/sim/d2xx) or in an installation (<prefix>/bin/korvat-flash ->
// <prefix>/lib/korvat-firmware/sim). Empty when neither holds it.
std::string FindSimulatedLibraryFolder(const std::string& executablePath);

// Re-executes the running program with the same arguments, `folder` first on
// LD_LIBRARY_PATH and the marker set. Returns only when that failed, with an
// explanation in *why.
void ReexecWithSimulatedLibrary(const char* const* argv, const std::string& folder,
                                std::string* why);

// The marker's folder when this process is the re-executed one; else empty.
std::string SimulatedLibraryFolderFromMarker();

// Whether the D2XX library loaded in this process (by CFTDI) lies in
// `folder`. False when none is loaded.
bool LoadedD2xxLibraryIsIn(const std::string& folder);
