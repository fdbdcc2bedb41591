// The Windows build has no central record (station/station_central.h), so
// no site's page over it: the options refuse dashboard before it could run.

#include "cli/station.h"

#include <ostream>

int RunDashboardCommand(const TFlashOptions&, TFlashIo& io)
{
    io.err << "korvat-flash: dashboard: the central record is not in the Windows "
              "build yet\n";
    return FLASH_EXIT_USAGE;
}
