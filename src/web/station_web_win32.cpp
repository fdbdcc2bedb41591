// The Windows build has no station page yet (web/station_web.h): Debian's
// cpp-httplib is a Linux shared library.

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

bool TStationWeb::Built() { return false; }
int TStationWeb::Port() const { return 0; }
void TStationWeb::SlotFound(const TSlotStatus&, const TStationTarget&) {}
void TStationWeb::SlotChanged(const TSlotStatus&, TSlotChange) {}
void TStationWeb::AttemptFinished(const TAttemptEnd&) {}
void TStationWeb::Tick() {}
