#pragma once
// korvat-flash list: what the D2XX library reports, and the serial ports the
// system offers, so a user can tell which route reaches the device.

#include "cli/flash_io.h"
#include "cli/flash_options.h"

#include <string>

// Lists on `out`; `simulatedFolder` as RunFlashCommand's. Opens no device.
int RunListCommand(const TFlashOptions& options, TFlashIo& io,
                   const std::string& simulatedFolder);
