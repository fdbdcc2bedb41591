// The Windows build has no central record (cli/station_central.h): libpq
// is not cross-built for it. The options refuse --central, and with it
// the dashboard, before either could run.

#include "cli/station.h"
#include "cli/station_central.h"

#include <ostream>

bool TStationCentral::Built() { return false; }

int RunDashboardCommand(const TFlashOptions&, TFlashIo& io)
{
    io.err << "korvat-flash: dashboard: the central record is not in the Windows build yet\n";
    return FLASH_EXIT_USAGE;
}
