// korvat-flash dashboard: the whole site's page over the central record.

#include "cli/station.h"

#include <ostream>

int RunDashboardCommand(const TFlashOptions&, TFlashIo& io)
{
    io.err << "korvat-flash: dashboard is not built yet\n";
    return FLASH_EXIT_USAGE;
}
