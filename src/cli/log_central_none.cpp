// A build without the central record (station/central_built.h), configured
// with KORVAT_WITH_CENTRAL off: the options refuse --central before the log could read it.

#include "cli/log_central.h"

#include <ostream>

int RunCentralLogCommand(const TFlashOptions&, TFlashIo& io)
{
    io.err << "korvat-flash: log --central: the central record is not in this build\n";
    return FLASH_EXIT_USAGE;
}
