// A build without the central record (station/central_built.h), such as
// the Windows one: the options refuse --central before the log could read it.

#include "cli/log_central.h"

#include <ostream>

int RunCentralLogCommand(const TFlashOptions&, TFlashIo& io)
{
    io.err << "korvat-flash: log --central: the central record is not in the Windows build yet\n";
    return FLASH_EXIT_USAGE;
}
