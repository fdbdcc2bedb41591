#pragma once
// korvat-flash info: the image as the passes will see it, without a device.

#include "cli/flash_io.h"
#include "cli/flash_options.h"

// Says on `out` what the image holds and what each pass will send;
// FLASH_EXIT_USAGE when a --hex file does not load. Opens no device.
int RunInfoCommand(const TFlashOptions& options, TFlashIo& io);
