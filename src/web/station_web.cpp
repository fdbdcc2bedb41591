// The station's page over the supervisor's observer calls (web/station_web.h).

#include "web/station_web.h"

#include "platform/clock.h"
#include "station/outcome.h"
#include "web/event_pacer.h"
#include "web/listen_address.h"
#include "web/page_built.h"
#include "web/station_web_server.h"
#include "web/web_memory_model.h"
#include "web/web_summary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// The journal's record is the page's attempt.
TWebAttempt WebAttempt(const TAttemptRecord& r)
{
    return TWebAttempt{r};
}

// A slot's progress reaches the page's followers at most this often.
constexpr std::uint64_t SLOTS_EVENT_MICROS = 250000;
// The counters are sent again this often with no attempt ending, so that
// their rates follow the clock (a line that stops shows it).
constexpr std::uint64_t SUMMARY_REFRESH_MICROS = 30000000;

}  // namespace

struct TStationWeb::TState {
    TWebMemoryModel model;
    TStationWebServer server{model};
    std::map<std::string, std::string> places;  // slot key -> place
    std::vector<TWebAttempt> today;             // ended today, this station's and before
    std::string day;                            // "2026-12-14"
    TWebCounters sinceStart;
    std::vector<TWebAttempt> recent;  // ended since the start, within the rate's window
    std::chrono::system_clock::time_point started;
    std::uint64_t summaryMicros = 0;  // when the counters were last sent
    TEventPacer slotsPacer{SLOTS_EVENT_MICROS};
    bool isPublic = false;  // listening beyond loopback

    // The slots as they are now, to every follower; `burst`: a progress
    // change, which may wait for the pacer.
    void PublishSlots(bool burst)
    {
        const std::uint64_t now = NowMicros();
        if (burst) {
            if (slotsPacer.Change(now)) {
                server.PublishSlots();
            }
            return;
        }
        slotsPacer.Sent(now);
        server.PublishSlots();
    }

    TWebSlot Slot(const TSlotStatus& slot) const
    {
        TWebSlot web;
        web.slot = slot.label;
        auto place = places.find(slot.key);
        web.place = place == places.end() ? slot.key : place->second;
        web.serial = slot.serial;
        web.phase = slot.step;
        web.progress = slot.totalSteps > 0 ? static_cast<double>(slot.steps) / slot.totalSteps
                                           : 0.0;
        web.leftSeconds = slot.leftSeconds;
        if (slot.result) {
            web.result = OutcomeWord(*slot.result);
            if (*slot.result == TOutcome::SUCCESS) {
                web.progress = 1.0;
            }
        }
        web.alreadyUpgraded = slot.again;
        return web;
    }

    void PublishSummary()
    {
        const auto now = std::chrono::system_clock::now();
        const std::string nowDay = WebUtcDay(now, nullptr);
        if (nowDay != day) {
            day = nowDay;
            std::erase_if(today, [&](const TWebAttempt& a) { return a.startedUtc.rfind(day, 0); });
        }
        const std::string windowStart = WebLogTime(now - WEB_RATE_WINDOW);
        std::erase_if(recent, [&](const TWebAttempt& a) { return a.endedUtc < windowStart; });
        TWebSummary summary;
        summary.sinceStart = sinceStart;
        summary.sinceStart.devicesPerHour = WebRecentRate(recent, started, now);
        WebSummariseToday(today, now, &summary);
        model.SetSummary(summary);
        server.PublishSummary();
        summaryMicros = NowMicros();
    }
};

TStationWeb::TStationWeb() = default;
TStationWeb::~TStationWeb()
{
    if (state_) {
        state_->server.Stop();
    }
}

TDone TStationWeb::Start(const std::string& listen, const TStationConfig& config,
                         TStationLog& log)
{
    TListenAddress address;
    std::string why;
    if (!ParseListenAddress(listen, &address, &why)) {
        return TProblem(listen, why);
    }
    state_ = std::make_unique<TState>();
    // The name the operator gave the station, as the central record has it.
    TWebStation station;
    station.station = config.stationName.empty() ? config.host : config.stationName;
    station.imageName = config.imageName;
    station.imageSha256 = config.imageSha256;
    station.imageRelease = config.imageRelease.release;
    station.imageKeyId = config.imageRelease.keyId;
    station.trustedKeyIds = config.trustedKeyIds;
    state_->model.SetStation(station);
    state_->started = std::chrono::system_clock::now();
    state_->day = WebUtcDay(state_->started, nullptr);
    // The page opens with the log's latest attempts and today's counters.
    std::vector<TAttemptRecord> records;
    TLogFilter latest;
    latest.latest = 50;
    if (log.Query(latest, &records)) {
        for (const TAttemptRecord& r : records) {
            state_->model.SetAttempt(WebAttempt(r));
        }
    }
    records.clear();
    TLogFilter today;
    today.since = state_->day;
    if (log.Query(today, &records)) {
        for (const TAttemptRecord& r : records) {
            TWebAttempt attempt = WebAttempt(r);
            if (WebAttemptCounts(attempt)) {
                state_->today.push_back(attempt);
            }
            state_->model.SetAttempt(attempt);
        }
    }
    state_->PublishSummary();
    if (!state_->server.Start(address.address, address.port, &why)) {
        state_.reset();
        return TProblem(listen, why);
    }
    state_->isPublic = !IsLoopbackAddress(address.address);
    return {};
}

bool StationPageBuilt() { return true; }

int TStationWeb::Port() const { return state_ ? state_->server.Port() : 0; }

bool TStationWeb::Public() const { return state_ && state_->isPublic; }

void TStationWeb::SlotFound(const TSlotStatus& slot, const TStationTarget& target)
{
    if (!state_) {
        return;
    }
    state_->places[slot.key] = target.place;
    TWebSlot web = state_->Slot(slot);
    web.reason = target.refusal;
    state_->model.SetSlot(web);
    state_->PublishSlots(false);
}

void TStationWeb::SlotChanged(const TSlotStatus& slot, TSlotChange change)
{
    if (!state_) {
        return;
    }
    const TWebSlot web = state_->Slot(slot);
    if (change == TSlotChange::UNPLUGGED) {
        state_->model.RemoveSlot(web.place);
        state_->places.erase(slot.key);
    } else {
        state_->model.SetSlot(web);
    }
    state_->PublishSlots(change == TSlotChange::PROGRESS);
}

void TStationWeb::Tick()
{
    if (!state_) {
        return;
    }
    const std::uint64_t now = NowMicros();
    if (state_->slotsPacer.Due(now)) {
        state_->server.PublishSlots();
    }
    if (now - state_->summaryMicros >= SUMMARY_REFRESH_MICROS) {
        state_->PublishSummary();
    }
}

void TStationWeb::AttemptFinished(const TAttemptEnd& end)
{
    if (!state_) {
        return;
    }
    TWebSlot web = state_->Slot(end.slot);
    web.result = end.record.result;
    web.reason = end.outcome == TOutcome::REFUSED ? end.target.refusal : end.detail;
    if (end.outcome == TOutcome::SUCCESS) {
        web.reason.clear();
    }
    state_->model.SetSlot(web);
    state_->PublishSlots(false);
    const TWebAttempt attempt = WebAttempt(end.record);
    state_->model.SetAttempt(attempt);
    state_->server.PublishAttempt(attempt);
    if (WebAttemptCounts(attempt)) {
        WebCount(attempt, &state_->sinceStart);
        state_->recent.push_back(attempt);
        state_->today.push_back(attempt);
    }
    state_->PublishSummary();
}
