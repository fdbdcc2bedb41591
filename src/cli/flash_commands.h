#pragma once
// korvat-flash's commands: thin front ends over the same core the window
// uses. Each returns the process's exit status (FLASH_EXIT_*), writes the
// result on `out` and everything else (progress, explanations) on `err`.
//
// Decisions:
// - A --hex file that does not load is an error before anything goes to the
//   device: "korvat-flash: FILE:LINE: reason", exit status 2. So is an image
//   in which the program-memory pass would write nothing (the sequence would
//   refuse it after entering the bootloader; here nothing is sent at all).
// - The upgrade's steps are those of the window's click and the Timer1 tick
//   that follows: StartUpgrade, then ContinueUpgrade once Timer1's 1000 ms
//   interval (started by its first enabling) has passed.
// - The result text is Label1's, on standard output; on an error the step,
//   address, result code and attempts follow on standard error. -q prints
//   the result text alone.
// - With --json the result line gives way to one JSON object on `out`
//   (cli/json_report.h), also for a refused input or no device; `err` keeps
//   its progress and explanations, so a script reads `out` alone.
// - A build that carries the generated stand-in firmware, connected to a
//   device that is not the simulated one (app/stand_in_guard.h), stops after
//   connecting with STAND_IN_REFUSAL and exit status 2, unless
//   --allow-stand-in was given. Nothing beyond what connecting sends goes out.

#include "cli/flash_options.h"
#include "cli/hex_input.h"

#include <ostream>
#include <string>

inline constexpr const char* STAND_IN_REFUSAL =
    "korvat-flash: this copy carries a stand-in firmware for testing, not the device's own,\n"
    "  and the device is not the simulated one: writing the stand-in to a real device could\n"
    "  leave it unable to start. Ask your supplier for a copy made with the device's\n"
    "  firmware, or give --allow-stand-in to write the stand-in anyway. Nothing was written.\n";

struct TFlashIo {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal;  // progress as a bar (true) or as plain lines
};

// The whole program: parses, re-executes itself for --simulate, runs.
int KorvatFlashMain(int argc, const char* const* argv);

// Runs a parsed command in this process. `simulatedFolder` is non-empty when
// the D2XX library must be the simulated one from that folder (checked before
// any device is touched).
int RunFlashCommand(const TFlashOptions& options, TFlashIo& io,
                    const std::string& simulatedFolder);

int RunUpgradeCommand(const TFlashOptions& options, TFlashIo& io,
                      const std::string& simulatedFolder);
int RunListCommand(const TFlashOptions& options, TFlashIo& io,
                   const std::string& simulatedFolder);
int RunInfoCommand(const TFlashOptions& options, TFlashIo& io);

// Loads the embedded image and then each file into the image table, each
// file read once and loaded strictly or, with `lenient`, as the window's open
// button does (cli/hex_input.h). Returns FLASH_EXIT_OK, or FLASH_EXIT_USAGE
// after saying on `err` which file failed, at which line and why. *inputs
// (may be null) receives each file's bytes and its first entry's index.
int LoadFlashImage(const std::vector<std::string>& files, bool lenient, std::ostream& err,
                   std::vector<THexInput>* inputs);
