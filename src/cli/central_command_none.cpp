// A build without the central record (station/central_built.h), configured
// with KORVAT_WITH_CENTRAL off: the options refuse the CONNINFO before it could be used.

#include "cli/central_command.h"

#include <ostream>

int RunCentralInitCommand(const TFlashOptions&, TFlashIo& io)
{
    io.err << "korvat-flash: central init: the central record is not in this build\n";
    return FLASH_EXIT_USAGE;
}
