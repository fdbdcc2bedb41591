#pragma once
// korvat-flash doctor: each check an upgrade needs (app/doctor.h) with its
// status, what was seen and what to do; --json gives the same as one
// object, {"checks": [{"name", "status", "seen", "advice"}, ...]}.

#include "app/doctor.h"
#include "cli/flash_io.h"
#include "cli/flash_options.h"

#include <string>
#include <vector>

// Runs the checks on this host and prints them on `out`. Returns
// FLASH_EXIT_OK when an upgrade can start (no check failed), else
// FLASH_EXIT_PROGRAMMING_ERROR. Opens a device only to read an EEPROM.
int RunDoctorCommand(const TFlashOptions& options, TFlashIo& io);

// The checks as the terminal shows them, one block a check.
std::string FormatDoctorText(const std::vector<TDoctorCheck>& checks);
// The checks as one JSON object, with a line end.
std::string FormatDoctorJson(const std::vector<TDoctorCheck>& checks);
