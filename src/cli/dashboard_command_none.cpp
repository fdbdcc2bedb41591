// A build without the central record or the page (station/central_built.h,
// web/page_built.h), such as the Windows one, has no site's page: the
// options refuse dashboard before it could run.

#include "cli/station.h"

#include <ostream>

int RunDashboardCommand(const TFlashOptions&, TFlashIo& io)
{
    io.err << "korvat-flash: dashboard: the central record is not in the Windows "
              "build yet\n";
    return FLASH_EXIT_USAGE;
}
