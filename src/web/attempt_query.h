#pragma once
// /api/attempts' parameters: since=, serial=, serial_part=, limit=, each at
// most once.
//
// - since: a date, YYYY-MM-DD, or a time as the log writes it,
//   YYYY-MM-DDTHH:MM:SSZ (UTC); a day that does not exist is refused.
// - serial: one device's serial number, matched exactly; not empty.
// - serial_part: serial numbers that hold this text, whatever its case
//   ("kv00" finds KV000123), as a person types into the page's filter.
// - limit: 1 to ATTEMPT_LIMIT_MOST; ATTEMPT_LIMIT_DEFAULT when not given.
// Anything else (another parameter, one given twice) is refused too.

#include "web/web_model.h"

#include <map>
#include <string>

inline constexpr int ATTEMPT_LIMIT_DEFAULT = 50;
inline constexpr int ATTEMPT_LIMIT_MOST = 1000;

// Fills *query from `params` (name -> value, as the URL gave them, decoded).
// Returns false and says which parameter is wrong and why in *why.
bool ParseAttemptQuery(const std::multimap<std::string, std::string>& params,
                       TWebAttemptQuery* query, std::string* why);

// Whether `attempt` is one that `query` asks for (its limit aside).
bool AttemptMatches(const TWebAttemptQuery& query, const TWebAttempt& attempt);

// Whether `text` is a date or a log time that exists (2026-02-30 does not).
bool IsLogTime(const std::string& text);
