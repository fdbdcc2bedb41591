/*
 * Turns attempts into the counters, hourly counts and failure table of a summary.
 * WebSummariseToday does not filter: whatever is not a success is counted as failed, so the caller
 * must first leave out the attempts that WebAttemptCounts rejects. WebUtcDay gives both the day to
 * select by and the seconds that the hourly rate is worked out over.
 */
#include "web/web_summary.h"

#include "station/outcome.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

bool WebAttemptSucceeded(const TWebAttempt& a)
{
    return a.result == OutcomeWord(TOutcome::SUCCESS);
}

bool WebAttemptCounts(const TWebAttempt& a)
{
    return !a.endedUtc.empty() && a.result != OutcomeWord(TOutcome::REFUSED) &&
           a.result != "running";
}

std::string WebUtcDay(std::chrono::system_clock::time_point now, double* secondsIntoDay)
{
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

std::optional<double> WebPerHour(int devices, double seconds)
{
    if (seconds < 60.0) {
        return std::nullopt;
    }
    // 30 devices in 5400 seconds give 20 an hour.
    return devices * 3600.0 / seconds;
}

void WebSummariseToday(const std::vector<TWebAttempt>& today, double secondsIntoDay,
                       TWebSummary* summary)
{
    // Only today's parts are rebuilt; sinceStart keeps what the caller put there.
    summary->today = {};
    summary->devicesPerHour.clear();
    summary->failures.clear();
    // The key is the time cut after its hour, such as "2026-12-14T09", so the map's text order is
    // also the order of time. An hour in which nothing started gets no entry.
    std::map<std::string, TWebHourCount> hours;
    std::map<std::pair<std::string, std::optional<int>>, int> failures;
    for (const TWebAttempt& a : today) {
        TWebHourCount& hour = hours[a.startedUtc.substr(0, 13)];
        hour.hourUtc = a.startedUtc.substr(0, 13) + ":00:00Z";
        if (WebAttemptSucceeded(a)) {
            ++summary->today.succeeded;
            ++hour.succeeded;
        } else {
            ++summary->today.failed;
            ++hour.failed;
            ++failures[{a.failedStep, a.resultCode}];
        }
    }
    summary->today.devicesPerHour =
        WebPerHour(summary->today.succeeded + summary->today.failed, secondsIntoDay);
    for (const auto& [key, hour] : hours) {
        summary->devicesPerHour.push_back(hour);
    }
    for (const auto& [key, count] : failures) {
        summary->failures.push_back({key.first, key.second, count});
    }
    // Equal counts keep the map's order: by step, then by result code, with no code before any
    // number.
    std::stable_sort(summary->failures.begin(), summary->failures.end(),
                     [](const TWebFailureCount& a, const TWebFailureCount& b) {
                         return a.count > b.count;
                     });
}
