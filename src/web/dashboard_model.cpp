#include "web/dashboard_model.h"

#include "web/attempt_query.h"
#include "web/web_summary.h"

#include <algorithm>
#include <ctime>
#include <set>

namespace {

bool Newer(const TWebAttempt& a, const TWebAttempt& b)
{
    if (a.startedUtc != b.startedUtc) {
        return a.startedUtc > b.startedUtc;
    }
    if (a.stationName != b.stationName) {
        return a.stationName > b.stationName;
    }
    return a.id > b.id;
}

}  // namespace

TDashboardModel::TDashboardModel(TTime started) : started_(started)
{
    station_.station = DASHBOARD_TITLE;
    station_.site = true;
}

TDone TDashboardModel::Refresh(TCentralLog& log, TTime now, bool* changed)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reading_ = true;
        readingSince_ = now;
    }
    const std::string day = WebUtcDay(now, nullptr);
    TCentralFilter today;
    today.since = day;
    TCentralFilter latest;
    latest.latest = DASHBOARD_LATEST;
    TResult<std::vector<TCentralAttempt>> todays = log.Read(today);
    TResult<std::vector<TCentralAttempt>> latests =
        todays ? log.Read(latest) : TResult<std::vector<TCentralAttempt>>(todays.Problem());
    if (!latests) {
        const TProblem& why = latests.Problem();
        const bool away = static_cast<TCentralFault>(why.kind) == TCentralFault::UNREACHABLE;
        std::lock_guard<std::mutex> lock(mutex_);
        reading_ = false;
        station_.recordAnswers = !away;
        station_.notice =
            away ? "The central record is unreachable; this is what was read before. " +
                       why.Text()
                 : why.Text();
        return why;
    }

    // Today's and the latest, each attempt once (by its key).
    std::vector<TWebAttempt> attempts;
    std::set<std::string> seen;
    for (const std::vector<TCentralAttempt>* rows : {&todays.Value(), &latests.Value()}) {
        for (const TCentralAttempt& row : *rows) {
            if (seen.insert(row.record.uuid).second) {
                TWebAttempt attempt{row.record};
                attempt.stationName = row.stationName;
                attempts.push_back(attempt);
            }
        }
    }
    std::sort(attempts.begin(), attempts.end(), Newer);

    TWebSummary summary;
    std::vector<TWebAttempt> counted;
    const std::string since = WebLogTime(started_);
    const std::string runningSince = WebLogTime(now - DASHBOARD_RUNNING_MOST);
    std::map<std::string, TWebStationRow> stations;
    std::map<std::string, std::vector<TWebAttempt>> stationsToday;
    for (const TWebAttempt& a : attempts) {
        const bool counts = WebAttemptCounts(a);
        if (counts && a.startedUtc >= day) {
            counted.push_back(a);
            stationsToday[a.stationName].push_back(a);
        }
        if (counts && a.endedUtc >= since) {
            WebCount(a, &summary.sinceStart);
        }
        TWebStationRow& row = stations[a.stationName];
        if (row.station.empty()) {
            // The newest attempt comes first: it says where the station is.
            row.station = a.stationName;
            row.host = a.host;
            row.imageName = a.imageName;
            row.imageSha256 = a.imageSha256;
        }
        row.lastSeenUtc = std::max({row.lastSeenUtc, a.startedUtc, a.endedUtc});
        if (counts && a.startedUtc >= day) {
            WebCount(a, &row.today);
        }
        if (a.result == "running" && a.startedUtc >= runningSince) {
            ++row.running;
        }
    }
    summary.sinceStart.devicesPerHour = WebRecentRate(attempts, started_, now);
    WebSummariseToday(counted, now, &summary);
    const auto midnight = std::chrono::floor<std::chrono::days>(now);
    for (auto& [name, row] : stations) {
        row.today.devicesPerHour = WebRecentRate(stationsToday[name], midnight, now);
    }

    std::lock_guard<std::mutex> lock(mutex_);
    reading_ = false;
    station_.recordAnswers = true;
    if (changed) {
        *changed = attempts != attempts_;
    }
    // A station seen before keeps its row, with nothing today.
    for (auto& [name, row] : stations_) {
        if (stations.count(name) == 0) {
            row.today = {};
            row.running = 0;
            stations[name] = row;
        }
    }
    stations_ = std::move(stations);
    attempts_ = std::move(attempts);
    summary_ = summary;
    // The header names the image when every station runs the same one.
    std::set<std::pair<std::string, std::string>> images;
    for (const auto& [name, row] : stations_) {
        images.insert({row.imageName, row.imageSha256});
    }
    station_.imageName = images.size() == 1 ? images.begin()->first : "";
    station_.imageSha256 = images.size() == 1 ? images.begin()->second : "";
    station_.notice = stations_.empty() ? "no station has uploaded an attempt yet" : "";
    return {};
}

void TDashboardModel::SetNotice(const std::string& notice)
{
    std::lock_guard<std::mutex> lock(mutex_);
    station_.notice = notice;
}

bool TDashboardModel::NoteOverdue(TTime now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reading_ || !station_.recordAnswers || now - readingSince_ < DASHBOARD_READ_OVERDUE) {
        return false;
    }
    station_.recordAnswers = false;
    station_.notice = DASHBOARD_NO_ANSWER;
    return true;
}

TWebStation TDashboardModel::Station() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return station_;
}

std::vector<TWebAttempt> TDashboardModel::Attempts(const TWebAttemptQuery& query) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TWebAttempt> matches;
    for (const TWebAttempt& a : attempts_) {
        if (static_cast<int>(matches.size()) >= query.limit) {
            break;
        }
        if (AttemptMatches(query, a)) {
            matches.push_back(a);
        }
    }
    return matches;
}

TWebSummary TDashboardModel::Summary() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return summary_;
}

std::vector<TWebStationRow> TDashboardModel::Stations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TWebStationRow> rows;
    for (const auto& [name, row] : stations_) {
        rows.push_back(row);
    }
    return rows;
}
