#pragma once
// korvat-flash's upgrade: the window's "Upgrade software" from a terminal.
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
// - A signed image (one with a key id) is not written, unless
//   --allow-downgrade, to a device whose serial number the station log (at
//   its default place: a single upgrade takes no --log) shows upgraded with
//   a newer release (station/downgrade_rule.h): it stops after connecting,
//   with the reason and exit status 2 (--json's "bad input"). A station's
//   worker leaves that to its station, which has asked already.

#include "cli/flash_io.h"
#include "cli/flash_options.h"

#include <string>

inline constexpr const char* STAND_IN_REFUSAL =
    "korvat-flash: this copy carries a stand-in firmware for testing, not the device's own,\n"
    "  and the device is not the simulated one: writing the stand-in to a real device could\n"
    "  leave it unable to start. Ask your supplier for a copy made with the device's\n"
    "  firmware, or give --allow-stand-in to write the stand-in anyway. Nothing was written.\n";

// Upgrades the device the options name (or the one attached) with the
// embedded image and the --hex files; `simulatedFolder` as RunFlashCommand's.
int RunUpgradeCommand(const TFlashOptions& options, TFlashIo& io,
                      const std::string& simulatedFolder);
