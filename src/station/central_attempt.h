#pragma once
// One attempt as the central record holds it, and the shape of its table:
// what the central record adds (the UUID as its key, the station's name,
// the journal's row number), then every journal column it holds, made from
// ATTEMPT_LOG_COLUMNS. The record's statements (station/central_log.h), its
// exports (korvat-flash log --central) and the site's page are all made
// from these. Nothing here needs libpq.

#include "station/attempt_log.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

// One attempt as the central record holds it: the journal's record (its id
// is the journal's own row number, its uuid the key here) and the name of
// the station that made it. The journal's station_pid stays on the station.
struct TCentralAttempt {
    TAttemptRecord record;
    std::string stationName;

    bool operator==(const TCentralAttempt&) const = default;
};

// One column of the central record's table attempts.
struct TCentralColumn {
    const char* name;
    const char* type;  // as CREATE TABLE gives it
    TAttemptValueKind kind;
    std::function<TAttemptValue(const TCentralAttempt& attempt)> get;
    // An unknown value sets it empty, 0 or none.
    std::function<void(TCentralAttempt* attempt, const TAttemptValue& value)> set;
    // The schema version that added it: the first creates the table, a
    // later one adds the column (station/central_log.cpp).
    int version = 1;
};

// The table's columns, in its order (the key first); the same every call.
const std::vector<TCentralColumn>& CentralColumns();
// Their names, as a statement lists them: "id, station_name, ...".
std::string CentralColumnList();

// An attempt as the central record's exports and the site's page give it:
// the journal's export members (StationLogObject, the signing ones as it
// gives them), then "station_name" and "uuid".
// AttemptCsvHeader(CentralAttemptObject({}, signing)) is the CSV header.
nlohmann::ordered_json CentralAttemptObject(const TCentralAttempt& attempt,
                                            bool signingMembers = false);
// The same members' values as a CSV line with its line end (CRLF), written
// straight from the attempt as StationLogCsvLine writes the journal's
// (the same fields, then these two); appended to *line, so that a long
// export reuses one buffer.
void AppendCentralAttemptCsvLine(std::string* line, const TCentralAttempt& attempt,
                                 bool signingMembers = false);
