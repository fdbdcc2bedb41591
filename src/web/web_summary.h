#pragma once
// The page's counters and plots made from attempts, the same for a station
// (web/station_web.h) and for the whole site (korvat-flash dashboard).

#include "web/web_model.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The span the "Devices/h" rates are taken over (the page names it): long
// enough to be steady, short enough that a line that stops shows it.
inline constexpr std::chrono::minutes WEB_RATE_WINDOW{60};

// How an attempt counts. An operator's stop is neither a success nor a
// failure: the device is upgraded again, and the line did nothing wrong.
enum class TWebAttemptKind {
    UNCOUNTED,  // running, refused (never touched), or not ended
    SUCCEEDED,
    FAILED,
    STOPPED,    // ended at a safe stop by a stop request
};
TWebAttemptKind WebAttemptKind(const TWebAttempt& attempt);
// The kind of an attempt whose result word is `result`, ended or not.
TWebAttemptKind WebResultKind(const std::string& result, bool ended);
// Whether an attempt counts in the counters at all (its kind is not UNCOUNTED).
bool WebAttemptCounts(const TWebAttempt& attempt);
// Adds `attempt` to the counter of its kind (nothing when UNCOUNTED).
void WebCount(const TWebAttempt& attempt, TWebCounters* counters);
// Adds `count` to the counter of `kind`.
void WebCountKind(TWebAttemptKind kind, int count, TWebCounters* counters);

// `time` as the log writes it: "2026-12-14T09:58:31Z".
std::string WebLogTime(std::chrono::system_clock::time_point time);
// The UTC day of `now` as the log's times begin ("2026-12-14"), and (when
// asked) how many seconds into it `now` is.
std::string WebUtcDay(std::chrono::system_clock::time_point now, double* secondsIntoDay);

// `devices` an hour over `seconds`; none under a minute, where a rate says
// nothing yet.
std::optional<double> WebPerHour(int devices, double seconds);
// Where a rate over WEB_RATE_WINDOW before `now` begins: its start, or
// `from` when that is later.
std::chrono::system_clock::time_point WebRateBegin(std::chrono::system_clock::time_point from,
                                                   std::chrono::system_clock::time_point now);
// Devices an hour over the last WEB_RATE_WINDOW before `now`, or since
// `from` when that is later: the attempts of `attempts` that ended
// succeeded or failed in that span (stopped ones are no devices done).
std::optional<double> WebRecentRate(const std::vector<TWebAttempt>& attempts,
                                    std::chrono::system_clock::time_point from,
                                    std::chrono::system_clock::time_point now);

// Attempts that count alike, as many as `count`: one attempt, or a group
// the central record counted.
struct TWebTally {
    std::string hour;  // the start's hour as its text begins: "2026-12-14T09"
    TWebAttemptKind kind = TWebAttemptKind::UNCOUNTED;
    std::string failedStep;
    std::optional<int> resultCode;
    int count = 0;
};

// summary->today's counters (not its rate), ->devicesPerHour and
// ->failures, as WebSummariseToday makes them, from today's tallies.
void WebSummariseTallies(const std::vector<TWebTally>& today, TWebSummary* summary);

// summary->today (its rate over the window since midnight UTC),
// ->devicesPerHour (by the hour they started, oldest first) and ->failures
// (by step and result code, most first; stopped ones are none) from
// `today`: the attempts that started today, on the day of `now`, and count.
void WebSummariseToday(const std::vector<TWebAttempt>& today,
                       std::chrono::system_clock::time_point now, TWebSummary* summary);
