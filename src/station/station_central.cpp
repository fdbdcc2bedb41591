/*
 * Holds the two links to the central record, the uploader and the lookup of earlier upgrades, and
 * starts both from the same connection string. Two flags decide what gets through: until Start()
 * has set the first, Wake() does nothing and the questions are answered with none or a default
 * status. After Stop(), Wake() and Prior() go quiet again, while Status() still reports the
 * uploader's last state.
 */
#include "station/station_central.h"

#include "station/central_built.h"
#include "station/prior_lookup.h"

struct TStationCentral::TState {
    TCentralUploader uploader;
    TCentralPriorLookup prior;
    bool started = false;  // Start() left the upload running, or it ran
    bool stopped = false;
};

bool CentralRecordBuilt() { return true; }

std::string TStationCentral::Shown(const std::string& conninfo)
{
    return RedactedConninfo(conninfo);
}

TStationCentral::TStationCentral() : state_(std::make_unique<TState>()) {}

TStationCentral::~TStationCentral() { Stop(0.0); }

TDone TStationCentral::Start(const TCentralUploadSettings& settings)
{
    const TDone started = state_->uploader.Start(settings);
    // An unreachable server counts as started, since the uploader keeps trying. A CONFIGURATION
    // fault leaves the flag false, so the lookup is not started either and Stop() returns 0.
    state_->started = started || CentralFault(started) == TCentralFault::UNREACHABLE;
    // The uploader has read the same connection string: this cannot refuse it.
    if (state_->started) {
        (void)state_->prior.Start({settings.conninfo, settings.imageSha256});
    }
    return started;
}

bool TStationCentral::Started() const { return state_->started; }

void TStationCentral::Wake()
{
    if (state_->started && !state_->stopped) {
        state_->uploader.Wake();
    }
}

std::optional<TPriorUpgrade> TStationCentral::Prior(const std::string& serial) const
{
    return state_->started && !state_->stopped ? state_->prior.Ask(serial) : std::nullopt;
}

TCentralUploadStatus TStationCentral::Status() const
{
    return state_->started ? state_->uploader.Status() : TCentralUploadStatus{};
}

std::int64_t TStationCentral::Stop(double seconds)
{
    if (!state_->started) {
        return 0;
    }
    // The destructor calls Stop() again after an explicit one; the flag makes that second call
    // only count the rows still waiting.
    if (!state_->stopped) {
        state_->prior.Stop();
        state_->uploader.Stop(seconds);
        state_->stopped = true;
    }
    return state_->uploader.Status().waiting;
}

std::optional<std::vector<std::string>> TStationCentral::Releases(const std::string& serial)
{
    return state_->started ? state_->uploader.Releases(serial) : std::nullopt;
}
