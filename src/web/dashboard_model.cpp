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

TWebAttempt WebAttemptOf(const TCentralAttempt& row)
{
    TWebAttempt attempt{row.record};
    attempt.stationName = row.stationName;
    return attempt;
}

double SecondsBetween(std::chrono::system_clock::time_point from,
                      std::chrono::system_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The times a read asks about, from the clock it was given.
struct TReadTimes {
    std::string day;           // today, UTC: "2026-12-14"
    std::string since;         // the dashboard's start, as the log writes it
    std::string runningSince;  // a row still running that started before this was cut off
    std::chrono::system_clock::time_point sinceStartBegin;  // the two rates' spans
    std::chrono::system_clock::time_point todayBegin;
};

// What a read found beside what it keeps: the attempts that ended in each
// rate's span ([0] since the start, [1] today's) before its first whole ten
// minutes, where those tens begin, and the attempts still running.
struct TLately {
    std::vector<TCentralTally> ended;  // endedSince says whose span each is in
    std::string tens[2];               // each span's first whole ten, its first 15 characters
    std::vector<TCentralTally> running;  // those still running that started since runningSince
};

// The start of the ten minutes after the ones `time` is in, as the log
// writes it: where the rates' whole tens begin.
std::string NextTenMinutes(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto minutes = floor<std::chrono::minutes>(time).time_since_epoch().count();
    return WebLogTime(system_clock::time_point(std::chrono::minutes(minutes - minutes % 10 + 10)));
}

// Reads what changed since `kept` was read into it, and what the rates and
// the running rows need; *rows counts the rows the server returned. On
// failure `kept` is half read: the caller keeps its own copy.
TDone ReadSite(TCentralLog& log, const TReadTimes& times, TDashboardKept* kept,
               TLately* lately, long* rows)
{
    TResult<std::string> mark = log.ServerTime();
    if (!mark) {
        return mark.Problem();
    }
    ++*rows;
    // From which start the server counts today again: all of today at
    // first and on a new day, else from the ten minutes of the earliest
    // change.
    std::string from;
    if (kept->day != times.day) {
        kept->todays.clear();
        kept->latestOfStations.clear();
        from = times.day;
    }
    // The rates' spans: exactly from their begins to their first whole ten
    // minutes, then by the tens kept, of which only those that changed are
    // counted again.
    const std::chrono::system_clock::time_point begins[2] = {times.sinceStartBegin,
                                                             times.todayBegin};
    std::string tens[2];
    for (int k = 0; k < 2; ++k) {
        tens[k] = NextTenMinutes(begins[k]);
        lately->tens[k] = tens[k].substr(0, DASHBOARD_SPAN_LENGTH);
    }
    const std::string firstTen = std::min(lately->tens[0], lately->tens[1]);
    std::string endedFrom = firstTen;
    if (kept->mark.empty()) {
        TCentralFilter latest;
        latest.latest = DASHBOARD_LATEST;
        TResult<std::vector<TCentralAttempt>> read = log.Read(latest);
        if (!read) {
            return read.Problem();
        }
        *rows += static_cast<long>(read.Value().size());
        kept->attempts.clear();
        for (const TCentralAttempt& row : read.Value()) {
            kept->attempts.push_back(WebAttemptOf(row));
        }
    } else {
        // A changed row older than the latest kept cannot be among them.
        const std::string oldest =
            kept->attempts.size() < static_cast<std::size_t>(DASHBOARD_LATEST)
                ? std::string()
                : kept->attempts.back().startedUtc;
        TResult<std::vector<TCentralAttempt>> changed =
            log.ReadChanged(kept->mark, oldest, DASHBOARD_LATEST);
        if (!changed) {
            return changed.Problem();
        }
        *rows += static_cast<long>(changed.Value().size());
        std::map<std::string, TWebAttempt> byUuid;
        for (const TCentralAttempt& row : changed.Value()) {
            byUuid[row.record.uuid] = WebAttemptOf(row);
        }
        for (TWebAttempt& attempt : kept->attempts) {
            if (auto now = byUuid.find(attempt.uuid); now != byUuid.end()) {
                attempt = now->second;
                byUuid.erase(now);
            }
        }
        for (const auto& [uuid, attempt] : byUuid) {
            kept->attempts.push_back(attempt);
        }
        TResult<TCentralChange> earliest = log.EarliestChange(kept->mark, times.day, firstTen);
        if (!earliest) {
            return earliest.Problem();
        }
        ++*rows;
        if (from.empty() && !earliest.Value().earliestStart.empty()) {
            from = earliest.Value().earliestStart.substr(0, DASHBOARD_SPAN_LENGTH);
        }
        // Only the tens that changed are counted again.
        const std::string& end = earliest.Value().earliestEnd;
        endedFrom = end.empty() ? "" : std::max(endedFrom, end.substr(0, DASHBOARD_SPAN_LENGTH));
    }
    std::sort(kept->attempts.begin(), kept->attempts.end(), Newer);
    if (kept->attempts.size() > static_cast<std::size_t>(DASHBOARD_LATEST)) {
        kept->attempts.resize(DASHBOARD_LATEST);
    }

    if (!from.empty()) {
        TCentralTallyQuery today;
        today.startedSince = from;
        today.startedLength = DASHBOARD_SPAN_LENGTH;
        today.endedMarks[0] = times.since;
        TResult<std::vector<TCentralTally>> counted = log.Tally(today);
        if (!counted) {
            return counted.Problem();
        }
        TResult<std::vector<TCentralAttempt>> latest = log.ReadLatestOfStations(from);
        if (!latest) {
            return latest.Problem();
        }
        *rows += static_cast<long>(counted.Value().size() + latest.Value().size());
        // The spans before `from` are as they were.
        std::erase_if(kept->todays, [&](const TCentralTally& t) { return t.started >= from; });
        kept->todays.insert(kept->todays.end(), counted.Value().begin(), counted.Value().end());
        for (const TCentralAttempt& row : latest.Value()) {
            const TWebAttempt attempt = WebAttemptOf(row);
            auto [at, added] = kept->latestOfStations.try_emplace(row.stationName, attempt);
            if (!added && Newer(attempt, at->second)) {
                at->second = attempt;
            }
        }
    }

    for (int k = 0; k < 2; ++k) {
        if (k == 1 && begins[1] == begins[0]) {
            for (TCentralTally& t : lately->ended) {
                t.endedSince[1] = true;
            }
            break;
        }
        TCentralTallyQuery ended;
        ended.endedSince = WebLogTime(begins[k]);
        ended.endedBefore = tens[k];
        TResult<std::vector<TCentralTally>> endedLately = log.Tally(ended);
        if (!endedLately) {
            return endedLately.Problem();
        }
        *rows += static_cast<long>(endedLately.Value().size());
        for (TCentralTally& t : endedLately.Value()) {
            t.endedSince[k] = true;
            lately->ended.push_back(t);
        }
    }
    std::erase_if(kept->ended, [&](const TCentralTally& t) {
        return t.endedPart < firstTen || (!endedFrom.empty() && t.endedPart >= endedFrom);
    });
    if (!endedFrom.empty()) {
        TCentralTallyQuery tensEnded;
        tensEnded.endedSince = endedFrom;
        tensEnded.endedLength = DASHBOARD_SPAN_LENGTH;
        TResult<std::vector<TCentralTally>> counted = log.Tally(tensEnded);
        if (!counted) {
            return counted.Problem();
        }
        *rows += static_cast<long>(counted.Value().size());
        kept->ended.insert(kept->ended.end(), counted.Value().begin(), counted.Value().end());
    }
    TCentralTallyQuery running;
    running.startedSince = times.runningSince;
    running.result = "running";
    TResult<std::vector<TCentralTally>> runningLately = log.Tally(running);
    if (!runningLately) {
        return runningLately.Problem();
    }
    *rows += static_cast<long>(runningLately.Value().size());
    lately->running = std::move(runningLately.Value());
    kept->mark = mark.Value();
    kept->day = times.day;
    return {};
}

}  // namespace

TDashboardModel::TDashboardModel(TTime started) : started_(started)
{
    station_.station = DASHBOARD_TITLE;
    station_.site = true;
}

TDone TDashboardModel::Refresh(TCentralLog& log, TTime now, bool* changed)
{
    TDashboardKept kept;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reading_ = true;
        readingSince_ = now;
        kept = kept_;
    }
    const auto midnight = std::chrono::floor<std::chrono::days>(now);
    TReadTimes times{};
    times.day = WebUtcDay(now, nullptr);
    times.since = WebLogTime(started_);
    times.runningSince = WebLogTime(now - DASHBOARD_RUNNING_MOST);
    times.sinceStartBegin = WebRateBegin(started_, now);
    times.todayBegin = WebRateBegin(midnight, now);
    TLately lately;
    long rows = 0;
    if (TDone read = ReadSite(log, times, &kept, &lately, &rows); !read) {
        const TProblem& why = read.Problem();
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

    // Today's counters and each station's from the server's counts; the
    // latest attempts from before today count since the start too.
    TWebSummary summary;
    std::vector<TWebTally> today;
    std::map<std::string, TWebStationRow> stations;
    for (const TCentralTally& t : kept.todays) {
        TWebStationRow& row = stations[t.stationName];
        row.lastSeenUtc = std::max(row.lastSeenUtc, t.lastSeenUtc);
        const TWebAttemptKind kind = WebResultKind(t.result, t.ended);
        if (kind == TWebAttemptKind::UNCOUNTED) {
            continue;
        }
        const int count = static_cast<int>(t.count);
        today.push_back({t.started.substr(0, 13), kind, t.failedStep, t.resultCode, count});
        WebCountKind(kind, count, &row.today);
        if (t.endedSince[0]) {
            WebCountKind(kind, count, &summary.sinceStart);
        }
    }
    for (const TWebAttempt& a : kept.attempts) {
        TWebStationRow& row = stations[a.stationName];
        row.lastSeenUtc = std::max({row.lastSeenUtc, a.startedUtc, a.endedUtc});
        if (a.startedUtc < times.day && WebAttemptCounts(a) && a.endedUtc >= times.since) {
            WebCount(a, &summary.sinceStart);
        }
    }
    // Where a station is: its latest attempt, today's or the latest's.
    for (auto& [name, row] : stations) {
        const TWebAttempt* latest = nullptr;
        if (auto at = kept.latestOfStations.find(name); at != kept.latestOfStations.end()) {
            latest = &at->second;
        }
        const auto first =
            std::find_if(kept.attempts.begin(), kept.attempts.end(),
                         [&](const TWebAttempt& a) { return a.stationName == name; });
        if (first != kept.attempts.end() && (latest == nullptr || Newer(*first, *latest))) {
            latest = &*first;
        }
        row.station = name;
        if (latest != nullptr) {
            row.host = latest->host;
            row.imageName = latest->imageName;
            row.imageSha256 = latest->imageSha256;
        }
    }
    for (const TCentralTally& t : lately.running) {
        if (auto at = stations.find(t.stationName); at != stations.end()) {
            at->second.running += static_cast<int>(t.count);
        }
    }
    // The devices done lately: succeeded or failed, not stopped.
    int sinceStartDevices = 0;
    int todayDevices = 0;
    std::map<std::string, int> stationDevices;
    // A whole ten lies in each span that its first whole ten is not after.
    std::vector<TCentralTally> ended = lately.ended;
    for (TCentralTally t : kept.ended) {
        t.endedSince[0] = t.endedPart >= lately.tens[0];
        t.endedSince[1] = t.endedPart >= lately.tens[1];
        ended.push_back(t);
    }
    for (const TCentralTally& t : ended) {
        const TWebAttemptKind kind = WebResultKind(t.result, t.ended);
        if (kind != TWebAttemptKind::SUCCEEDED && kind != TWebAttemptKind::FAILED) {
            continue;
        }
        const int count = static_cast<int>(t.count);
        if (t.endedSince[0]) {
            sinceStartDevices += count;
        }
        if (t.endedSince[1] && t.started >= times.day) {
            todayDevices += count;
            stationDevices[t.stationName] += count;
        }
    }
    summary.sinceStart.devicesPerHour =
        WebPerHour(sinceStartDevices, SecondsBetween(times.sinceStartBegin, now));
    WebSummariseTallies(today, &summary);
    const double todaySeconds = SecondsBetween(times.todayBegin, now);
    summary.today.devicesPerHour = WebPerHour(todayDevices, todaySeconds);
    for (auto& [name, row] : stations) {
        row.today.devicesPerHour = WebPerHour(stationDevices[name], todaySeconds);
    }

    std::lock_guard<std::mutex> lock(mutex_);
    reading_ = false;
    rowsRead_ = rows;
    station_.recordAnswers = true;
    if (changed) {
        *changed = kept.attempts != kept_.attempts;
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
    kept_ = std::move(kept);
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

long TDashboardModel::RowsRead() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return rowsRead_;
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
    for (const TWebAttempt& a : kept_.attempts) {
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
