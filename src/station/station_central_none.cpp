// A build without the central record (station/central_built.h), configured
// with KORVAT_WITH_CENTRAL off. The options refuse
// --central, and with it the dashboard, before either could run; Start()
// refuses all the same.

#include "station/central_built.h"
#include "station/station_central.h"

struct TStationCentral::TState {};

bool CentralRecordBuilt() { return false; }

// No libpq to read it with: nothing of it is shown.
std::string TStationCentral::Shown(const std::string&) { return "(not read: no libpq)"; }

TStationCentral::TStationCentral() : state_(std::make_unique<TState>()) {}

TStationCentral::~TStationCentral() = default;

TDone TStationCentral::Start(const TCentralUploadSettings&)
{
    return CentralProblem(TCentralFault::CONFIGURATION,
                          "the central record is not in this build");
}

bool TStationCentral::Started() const { return false; }

void TStationCentral::Wake() {}

std::optional<TPriorUpgrade> TStationCentral::Prior(const std::string&) const
{
    return std::nullopt;
}

TCentralUploadStatus TStationCentral::Status() const { return {}; }

std::int64_t TStationCentral::Stop(double) { return 0; }

std::optional<std::vector<std::string>> TStationCentral::Releases(const std::string&)
{
    return std::nullopt;
}
