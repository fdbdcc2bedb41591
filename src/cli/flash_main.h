#pragma once
// korvat-flash as a program: the command line parsed, then its command run.
// The commands are thin front ends over the same core the window uses. Each
// returns the process's exit status (FLASH_EXIT_*), writes the result on
// `out` and everything else (progress, explanations) on `err`.

#include "cli/flash_io.h"
#include "cli/flash_options.h"

#include <ostream>
#include <string>

// The whole program: parses, re-executes itself for --simulate, runs.
int KorvatFlashMain(int argc, const char* const* argv);

// Runs a parsed command in this process. `simulatedFolder` is non-empty when
// the D2XX library must be the simulated one from that folder (checked before
// any device is touched).
int RunFlashCommand(const TFlashOptions& options, TFlashIo& io,
                    const std::string& simulatedFolder);
