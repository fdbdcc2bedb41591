/*
 * Classifies attempts by their result word and adds them up into the counters, hour rows and
 * failure list. WebSummariseToday makes each attempt a tally of one and hands them to
 * WebSummariseTallies, which also takes ready-made groups, so both ways count alike. The rate is
 * worked out separately, from end times, and filled in last. Days and hours are UTC, and log times
 * are compared as text, which works because their fixed-width form sorts in time order.
 */
#include "web/web_summary.h"

#include "platform/host_info.h"
#include "station/outcome.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <utility>

TWebAttemptKind WebAttemptKind(const TWebAttempt& a)
{
    // An empty endedUtc is what marks an attempt as still running.
    return WebResultKind(a.result, !a.endedUtc.empty());
}

TWebAttemptKind WebResultKind(const std::string& result, bool ended)
{
    // Tested before the word is looked at, so a running attempt is uncounted whatever its result
    // says.
    if (!ended) {
        return TWebAttemptKind::UNCOUNTED;
    }
    // The station's own rule, so that the page counts as its summary does.
    switch (OutcomeTally(OutcomeOfWord(result).value_or(TOutcome::UNKNOWN))) {
    case TOutcomeTally::SUCCEEDED: return TWebAttemptKind::SUCCEEDED;
    case TOutcomeTally::STOPPED: return TWebAttemptKind::STOPPED;
    case TOutcomeTally::UNCOUNTED: return TWebAttemptKind::UNCOUNTED;
    case TOutcomeTally::FAILED: break;
    }
    return TWebAttemptKind::FAILED;
}

bool WebAttemptCounts(const TWebAttempt& a)
{
    return WebAttemptKind(a) != TWebAttemptKind::UNCOUNTED;
}

void WebCount(const TWebAttempt& a, TWebCounters* counters)
{
    WebCountKind(WebAttemptKind(a), 1, counters);
}

void WebCountKind(TWebAttemptKind kind, int count, TWebCounters* counters)
{
    // There is no default case, so a compiler that warns about unhandled enum values can point
    // here when a kind is added.
    switch (kind) {
    case TWebAttemptKind::SUCCEEDED: counters->succeeded += count; break;
    case TWebAttemptKind::FAILED: counters->failed += count; break;
    case TWebAttemptKind::STOPPED: counters->stopped += count; break;
    case TWebAttemptKind::UNCOUNTED: break;
    }
}

std::string WebLogTime(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    UtcParts(seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string WebUtcDay(std::chrono::system_clock::time_point now, double* secondsIntoDay)
{
    // system_clock counts from the Unix epoch in UTC, so flooring to days gives UTC midnight. For
    // 09:58:31 the seconds into the day are 35911.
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
    // Also keeps a zero or negative span out of the division. From one minute on it scales up: 30
    // devices in 2700 s give 40.0 an hour.
    if (seconds < 60.0) {
        return std::nullopt;
    }
    return devices * 3600.0 / seconds;
}

std::chrono::system_clock::time_point WebRateBegin(std::chrono::system_clock::time_point from,
                                                   std::chrono::system_clock::time_point now)
{
    // At 00:45 with `from` at midnight this gives midnight, a span of 45 minutes; at 09:30 it
    // gives 08:30.
    return std::max(from, now - WEB_RATE_WINDOW);
}

std::optional<double> WebRecentRate(const std::vector<TWebAttempt>& attempts,
                                    std::chrono::system_clock::time_point from,
                                    std::chrono::system_clock::time_point now)
{
    const auto begin = WebRateBegin(from, now);
    // Log times compare as text; one that ends in the second `begin` is in.
    const std::string since = WebLogTime(begin);
    int devices = 0;
    for (const TWebAttempt& a : attempts) {
        const TWebAttemptKind kind = WebAttemptKind(a);
        // Filtered by when the attempt ended, not when it started, so a long one counts once it is
        // done.
        if ((kind == TWebAttemptKind::SUCCEEDED || kind == TWebAttemptKind::FAILED) &&
            a.endedUtc >= since) {
            ++devices;
        }
    }
    // Divides by the span really covered, not the full window, so the rate just after `from` is
    // not understated.
    return WebPerHour(devices, std::chrono::duration<double>(now - begin).count());
}

void WebSummariseTallies(const std::vector<TWebTally>& today, TWebSummary* summary)
{
    // Clears the rate in today too, so a caller must set it after this call. sinceStart is left
    // alone.
    summary->today = {};
    summary->devicesPerHour.clear();
    summary->failures.clear();
    // The maps merge tallies with the same key and also give the order: hour texts sort oldest
    // first, failures by step and then code, with no code before any code.
    std::map<std::string, TWebHourCount> hours;
    std::map<std::pair<std::string, std::optional<int>>, int> failures;
    for (const TWebTally& t : today) {
        // The first tally of an hour creates its row; hours without a tally get none, so the list
        // can have gaps.
        TWebHourCount& hour = hours[t.hour];
        hour.hourUtc = t.hour + ":00:00Z";
        WebCountKind(t.kind, t.count, &summary->today);
        switch (t.kind) {
        case TWebAttemptKind::SUCCEEDED: hour.succeeded += t.count; break;
        case TWebAttemptKind::FAILED:
            hour.failed += t.count;
            failures[{t.failedStep, t.resultCode}] += t.count;
            break;
        case TWebAttemptKind::STOPPED: hour.stopped += t.count; break;
        case TWebAttemptKind::UNCOUNTED: break;
        }
    }
    for (const auto& [key, hour] : hours) {
        summary->devicesPerHour.push_back(hour);
    }
    for (const auto& [key, count] : failures) {
        summary->failures.push_back({key.first, key.second, count});
    }
    // The sort is stable, so failures with equal counts keep the map's order and do not swap
    // places between calls.
    std::stable_sort(summary->failures.begin(), summary->failures.end(),
                     [](const TWebFailureCount& a, const TWebFailureCount& b) {
                         return a.count > b.count;
                     });
}

void WebSummariseToday(const std::vector<TWebAttempt>& today,
                       std::chrono::system_clock::time_point now, TWebSummary* summary)
{
    std::vector<TWebTally> tallies;
    for (const TWebAttempt& a : today) {
        // The first 13 characters are the day and hour: "2026-12-14T09:58:31Z" gives
        // "2026-12-14T09".
        tallies.push_back(
            {a.startedUtc.substr(0, 13), WebAttemptKind(a), a.failedStep, a.resultCode, 1});
    }
    WebSummariseTallies(tallies, summary);
    // Must follow the tallies, which reset today. Midnight as `from` keeps yesterday out of the
    // window in the day's first hour.
    summary->today.devicesPerHour =
        WebRecentRate(today, std::chrono::floor<std::chrono::days>(now), now);
}
