#pragma once
// The page's counters and plots made from attempts, the same for a station
// (web/station_web.h) and for the whole site (korvat-flash dashboard).

#include "web/web_model.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Whether an attempt counts in the counters: it has ended, and it was
// neither refused (the device was never touched) nor is it running.
bool WebAttemptCounts(const TWebAttempt& attempt);
bool WebAttemptSucceeded(const TWebAttempt& attempt);

// The UTC day of `now` as the log's times begin ("2026-12-14"), and (when
// asked) how many seconds into it `now` is.
std::string WebUtcDay(std::chrono::system_clock::time_point now, double* secondsIntoDay);

// `devices` an hour over `seconds`; none under a minute, where a rate says
// nothing yet.
std::optional<double> WebPerHour(int devices, double seconds);

// summary->today, ->devicesPerHour (by the hour they started, oldest
// first) and ->failures (by step and result code, most first) from
// `today`: the attempts that started today and count, `secondsIntoDay`
// into the day.
void WebSummariseToday(const std::vector<TWebAttempt>& today, double secondsIntoDay,
                       TWebSummary* summary);
