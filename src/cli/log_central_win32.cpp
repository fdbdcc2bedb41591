// The Windows build has no central record (station/station_central.h): the
// options refuse --central before the log could read it.

#include "cli/log_central.h"

#include <ostream>

int RunCentralLogCommand(const TFlashOptions&, TFlashIo& io)
{
    io.err << "korvat-flash: log --central: the central record is not in the Windows build yet\n";
    return FLASH_EXIT_USAGE;
}
