// The station's page over the supervisor's observer calls (cli/station_web.h).

#include "cli/station_web.h"

#include "platform/clock.h"
#include "station/outcome.h"
#include "web/listen_address.h"
#include "web/station_web_server.h"
#include "web/web_memory_model.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// Copied field by field for both the log's replay in Start and a live AttemptFinished, so the page
// shows old and new attempts alike. A field left out here keeps its default on the page.
TWebAttempt WebAttempt(const TAttemptRecord& r)
{
    TWebAttempt a;
    a.id = r.id;
    a.startedUtc = r.startedUtc;
    a.endedUtc = r.endedUtc;
    a.host = r.host;
    a.programVersion = r.programVersion;
    a.imageName = r.imageName;
    a.imageSha256 = r.imageSha256;
    a.slotLabel = r.slotLabel;
    a.place = r.place;
    a.serial = r.serial;
    a.port = r.port;
    a.route = r.route;
    a.result = r.result;
    a.exitStatus = r.exitStatus;
    a.failedStep = r.failedStep;
    a.failedAddress = r.failedAddress;
    a.resultCode = r.resultCode;
    a.attempts = r.attempts;
    a.durationSeconds = r.durationSeconds;
    a.bytesSent = r.bytesSent;
    a.bytesReceived = r.bytesReceived;
    a.signal = r.signal;
    return a;
}

// A web attempt carries its outcome as text, so success is recognised by comparing with the word
// OutcomeWord gives.
bool Succeeded(const TWebAttempt& a) { return a.result == OutcomeWord(TOutcome::SUCCESS); }

// Refused devices were never touched, and a running one has no outcome
// yet: neither counts.
bool Counts(const TWebAttempt& a)
{
    return !a.endedUtc.empty() && a.result != OutcomeWord(TOutcome::REFUSED) &&
           a.result != "running";
}

// The UTC day now, as the log's times begin ("2026-12-14"), and how far into it.
std::string UtcDay(double* secondsIntoDay)
{
    const auto now = std::chrono::system_clock::now();
    // Flooring to whole days gives midnight UTC, because system_clock counts from the Unix epoch
    // without a time zone; local time plays no part.
    const auto midnight = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day date{midnight};
    if (secondsIntoDay) {
        *secondsIntoDay = std::chrono::duration<double>(now - midnight).count();
    }
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

// Devices scaled to an hour: 3 devices in 90 seconds give 3 * 3600 / 90 = 120. The one minute
// floor also keeps a zero duration out of the division.
double PerHour(int devices, double seconds)
{
    // Under a minute the rate says nothing yet.
    return seconds < 60.0 ? 0.0 : devices * 3600.0 / seconds;
}

}  // namespace

// Everything that exists only while the page is served; a null state_ means there is no page. The
// server holds a reference to the model, so the model must stay declared before it: it is then
// built first and destroyed last.
struct TStationWeb::TState {
    TWebMemoryModel model;
    TStationWebServer server{model};
    std::map<std::string, std::string> places;  // slot key -> place
    // Holds only attempts that passed Counts, which is why PublishSummary may take whatever is not
    // a success for a failure.
    std::vector<TWebAttempt> today;             // ended today, this station's and before
    std::string day;                            // "2026-12-14"
    int startedSucceeded = 0;
    int startedFailed = 0;
    std::uint64_t startMicros = 0;

    // Builds the page's row from the supervisor's slot. It leaves the reason empty; callers that
    // have one set it afterwards.
    TWebSlot Slot(const TSlotStatus& slot) const
    {
        TWebSlot web;
        web.slot = slot.label;
        auto place = places.find(slot.key);
        // The model's rows go by place, so the place noted by SlotFound is looked up, with the
        // slot's key standing in when there is none.
        web.place = place == places.end() ? slot.key : place->second;
        web.serial = slot.serial;
        web.phase = slot.step;
        web.progress = slot.totalSteps > 0 ? static_cast<double>(slot.steps) / slot.totalSteps
                                           : 0.0;
        web.leftSeconds = slot.leftSeconds;
        if (slot.result) {
            web.result = OutcomeWord(*slot.result);
            if (*slot.result == TOutcome::SUCCESS) {
                // A success shows a full bar even if the last step count reported was below the
                // total.
                web.progress = 1.0;
            }
        }
        web.alreadyUpgraded = slot.again;
        return web;
    }

    // Recounts today's figures from the list each time rather than adjusting them, so counts,
    // hours and failure groups cannot drift apart.
    void PublishSummary()
    {
        double intoDay = 0.0;
        const std::string now = UtcDay(&intoDay);
        if (now != day) {
            day = now;
            // Searching backwards from position 0 can match only at the very start: a match
            // returns 0, which is false and keeps the attempt, while npos is true and erases it.
            std::erase_if(today, [&](const TWebAttempt& a) { return a.startedUtc.rfind(day, 0); });
        }
        TWebSummary summary;
        summary.sinceStart.succeeded = startedSucceeded;
        summary.sinceStart.failed = startedFailed;
        summary.sinceStart.devicesPerHour =
            PerHour(startedSucceeded + startedFailed, (NowMicros() - startMicros) / 1e6);
        std::map<std::string, TWebHourCount> hours;
        std::map<std::pair<std::string, std::optional<int>>, int> failures;
        for (const TWebAttempt& a : today) {
            // The first 13 characters are the date and hour, as in "2026-12-14T09", so attempts
            // begun in the same hour share an entry, labelled "2026-12-14T09:00:00Z".
            TWebHourCount& hour = hours[a.startedUtc.substr(0, 13)];
            hour.hourUtc = a.startedUtc.substr(0, 13) + ":00:00Z";
            if (Succeeded(a)) {
                ++summary.today.succeeded;
                ++hour.succeeded;
            } else {
                ++summary.today.failed;
                ++hour.failed;
                // Failures are grouped by step and result code together; those without a code form
                // a group of their own for each step.
                ++failures[{a.failedStep, a.resultCode}];
            }
        }
        // Today's rate is spread over the time since midnight UTC, not since the station started:
        // 6 devices by 12:00 give 0.5 an hour.
        summary.today.devicesPerHour =
            PerHour(summary.today.succeeded + summary.today.failed, intoDay);
        // The map's key order is the hours' order in time. An hour without attempts has no entry.
        for (const auto& [key, hour] : hours) {
            summary.devicesPerHour.push_back(hour);
        }
        for (const auto& [key, count] : failures) {
            summary.failures.push_back({key.first, key.second, count});
        }
        // Most frequent first; the stable sort leaves equal counts in the map's order by step and
        // code, so ties do not swap places between updates.
        std::stable_sort(summary.failures.begin(), summary.failures.end(),
                         [](const TWebFailureCount& a, const TWebFailureCount& b) {
                             return a.count > b.count;
                         });
        model.SetSummary(summary);
        server.PublishSummary();
    }
};

TStationWeb::TStationWeb() = default;
TStationWeb::~TStationWeb()
{
    // Null when Start was never called or failed. Otherwise the server is stopped while the model
    // it refers to still exists.
    if (state_) {
        state_->server.Stop();
    }
}

bool TStationWeb::Start(const std::string& listen, const TStationConfig& config, TStationLog& log,
                        std::ostream& err, std::string* why)
{
    // The address is parsed before any state is created, so a bad one leaves the object as it was.
    TListenAddress address;
    if (!ParseListenAddress(listen, &address, why)) {
        *why = "--http " + listen + ": " + *why;
        return false;
    }
    state_ = std::make_unique<TState>();
    state_->model.SetStation({config.host, config.imageName, config.imageSha256});
    state_->startMicros = NowMicros();
    state_->day = UtcDay(nullptr);
    // The page opens with the log's latest attempts and today's counters.
    std::vector<TAttemptRecord> records;
    TLogFilter latest;
    latest.latest = 50;
    // A failed query does not stop the start: the page then opens without those attempts.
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
            // An attempt may also be among the latest 50 above and so reach the model twice, but
            // only this loop adds to today's list, so it is counted once.
            TWebAttempt attempt = WebAttempt(r);
            if (Counts(attempt)) {
                state_->today.push_back(attempt);
            }
            state_->model.SetAttempt(attempt);
        }
    }
    // Summary and attempts are in the model before the server starts listening, so the first
    // visitor does not meet an empty page.
    state_->PublishSummary();
    if (!state_->server.Start(address.address, address.port, why)) {
        *why = "--http " + listen + ": " + *why;
        // Back to null, so later observer calls return at once and Port() gives 0.
        state_.reset();
        return false;
    }
    if (!IsLoopbackAddress(address.address)) {
        err << "korvat-flash: warning: the station's page at " << listen
            << " is readable by anyone who can reach the port\n";
    }
    return true;
}

bool TStationWeb::Built() { return true; }

int TStationWeb::Port() const { return state_ ? state_->server.Port() : 0; }

void TStationWeb::SlotFound(const TSlotStatus& slot, const TStationTarget& target)
{
    if (!state_) {
        return;
    }
    // Must come before Slot(), which reads the place from this map.
    state_->places[slot.key] = target.place;
    TWebSlot web = state_->Slot(slot);
    web.reason = target.refusal;
    state_->model.SetSlot(web);
    state_->server.PublishSlots();
}

void TStationWeb::SlotChanged(const TSlotStatus& slot, TSlotChange change)
{
    if (!state_) {
        return;
    }
    // Built before the branch below erases the place, since removing the row needs it.
    const TWebSlot web = state_->Slot(slot);
    if (change == TSlotChange::UNPLUGGED) {
        state_->model.RemoveSlot(web.place);
        state_->places.erase(slot.key);
    } else {
        state_->model.SetSlot(web);
    }
    state_->server.PublishSlots();
}

void TStationWeb::AttemptFinished(const TAttemptEnd& end)
{
    if (!state_) {
        return;
    }
    TWebSlot web = state_->Slot(end.slot);
    web.result = end.record.result;
    // A refused device shows why it was refused, another outcome the attempt's own detail; a
    // success shows neither.
    web.reason = end.outcome == TOutcome::REFUSED ? end.target.refusal : end.detail;
    if (end.outcome == TOutcome::SUCCESS) {
        web.reason.clear();
    }
    state_->model.SetSlot(web);
    state_->server.PublishSlots();
    const TWebAttempt attempt = WebAttempt(end.record);
    state_->model.SetAttempt(attempt);
    state_->server.PublishAttempt(attempt);
    if (Counts(attempt)) {
        (Succeeded(attempt) ? state_->startedSucceeded : state_->startedFailed)++;
        state_->today.push_back(attempt);
    }
    // Comes last, once the counters and today's list include this attempt.
    state_->PublishSummary();
}
