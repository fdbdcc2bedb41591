// A build without the station's page (web/page_built.h), such as the
// Windows one: Debian's cpp-httplib is a Linux shared library.

#include "web/page_built.h"
#include "web/station_web.h"

struct TStationWeb::TState {};

TStationWeb::TStationWeb() = default;
TStationWeb::~TStationWeb() = default;

bool TStationWeb::Start(const std::string&, const TStationConfig&, TStationLog&, std::ostream&,
                        std::string* why)
{
    *why = "--http: the station's page is not in the Windows build yet";
    return false;
}

bool StationPageBuilt() { return false; }
int TStationWeb::Port() const { return 0; }
void TStationWeb::SlotFound(const TSlotStatus&, const TStationTarget&) {}
void TStationWeb::SlotChanged(const TSlotStatus&, TSlotChange) {}
void TStationWeb::AttemptFinished(const TAttemptEnd&) {}
void TStationWeb::Tick() {}
