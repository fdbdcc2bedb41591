#pragma once
// korvat-flash as a program: the command line parsed, then its command run.
// The commands are thin front ends over the same core the window uses. Each
// returns the process's exit status (FLASH_EXIT_*), writes the result on
// `out` and everything else (progress, explanations) on `err`.

#include "cli/flash_io.h"
#include "cli/flash_options.h"
#include "cli/hex_input.h"

#include <ostream>
#include <string>
#include <vector>

// The whole program: parses, re-executes itself for --simulate, runs.
int KorvatFlashMain(int argc, const char* const* argv);

// Runs a parsed command in this process. `simulatedFolder` is non-empty when
// the D2XX library must be the simulated one from that folder (checked before
// any device is touched).
int RunFlashCommand(const TFlashOptions& options, TFlashIo& io,
                    const std::string& simulatedFolder);

// Loads the embedded image and then each file into the image table, each
// file read once and loaded strictly or, with `lenient`, as the window's open
// button does (cli/hex_input.h). Returns FLASH_EXIT_OK, or FLASH_EXIT_USAGE
// after saying on `err` which file failed, at which line and why. *inputs
// (may be null) receives each file's bytes and its first entry's index.
int LoadFlashImage(const std::vector<std::string>& files, bool lenient, std::ostream& err,
                   std::vector<THexInput>* inputs);
