// korvat-flash --all, station and log where this build has no station (the
// Windows build: its workers and log are not built there yet).

#include "cli/station.h"

namespace {

int Unavailable(TFlashIo& io)
{
    io.err << "korvat-flash: --all, station and log are not available in this build\n";
    return FLASH_EXIT_USAGE;
}

}  // namespace

int RunAllCommand(const TFlashOptions&, TFlashIo& io, const std::string&)
{
    return Unavailable(io);
}

int RunStationCommand(const TFlashOptions&, TFlashIo& io, const std::string&)
{
    return Unavailable(io);
}

int RunLogCommand(const TFlashOptions&, TFlashIo& io)
{
    return Unavailable(io);
}
