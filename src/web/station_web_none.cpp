// A build without the station's page (web/page_built.h): one configured
// with KORVAT_WITH_WEB off.

#include "web/page_built.h"
#include "web/station_web.h"

struct TStationWeb::TState {};

TStationWeb::TStationWeb() = default;
TStationWeb::~TStationWeb() = default;

TDone TStationWeb::Start(const std::string&, const TStationConfig&, TStationLog&)
{
    return TProblem({}, "the station's page is not in this build");
}

bool StationPageBuilt() { return false; }
int TStationWeb::Port() const { return 0; }
bool TStationWeb::Public() const { return false; }
void TStationWeb::SlotFound(const TSlotStatus&, const TStationTarget&) {}
void TStationWeb::SlotChanged(const TSlotStatus&, TSlotChange) {}
void TStationWeb::AttemptFinished(const TAttemptEnd&) {}
void TStationWeb::Tick() {}
