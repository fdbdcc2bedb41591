// A build without the central record or the page (station/central_built.h,
// web/page_built.h) has no site's page: the options refuse dashboard before
// it could run.

#include "cli/station.h"

#include <ostream>

int RunDashboardCommand(const TFlashOptions&, TFlashIo& io)
{
    io.err << "korvat-flash: dashboard: the site's page is not in this build\n";
    return FLASH_EXIT_USAGE;
}
