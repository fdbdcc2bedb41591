#pragma once
// What the station's page and JSON API show, and the interface they read
// it through. The field names are the station's own: a slot's are those of
// a --json result line (and the worker's phase and progress events), an
// attempt's are the log export's columns (docs/station.md).
//
// The web server reads a TWebModel from its connection threads, at any
// time: an implementation must be safe to read from several threads while
// its station changes it (TWebMemoryModel is).

#include "station/attempt_log.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What heads the page: nobody runs the wrong firmware unnoticed.
struct TWebStation {
    std::string station;      // the station's name (its host name unless given)
    std::string imageName;    // image_name
    std::string imageSha256;  // image_sha256
    // The whole site's page (korvat-flash dashboard): every station in the
    // central record, not one station.
    bool site = false;
    // What the page must warn of (the central record unreachable, say);
    // empty: nothing.
    std::string notice{};
    // The whole site's page: whether the central record answered its last
    // read and no read is overdue; the page's badge says "live" only then.
    bool recordAnswers = true;
    // A station that holds keys: the image's release, the key that vouched
    // for it and the ids of the keys it trusts (image_release, image_key_id,
    // trusted_key_ids); all empty for one without keys.
    std::string imageRelease{};
    std::string imageKeyId{};
    std::vector<std::string> trustedKeyIds{};
};

// One slot as the live view shows it.
struct TWebSlot {
    std::string slot;    // the label from --slots, else the place
    std::string place;
    std::string serial;  // empty: unknown
    std::string phase;   // the phase running, "waiting", "done" or where it failed
    double progress = 0.0;      // 0..1
    double leftSeconds = -1.0;  // left_s; < 0: unknown
    std::string result;  // empty while running
    std::string reason;  // why it failed or was refused; empty on success
    bool alreadyUpgraded = false;
};

// One attempt: a row of the station log (its columns by the export's
// names), and on the whole site's page the station that made it.
struct TWebAttempt : TAttemptRecord {
    // The central record's station_name; empty on a station's own page.
    std::string stationName{};

    bool operator==(const TWebAttempt&) const = default;
};

struct TWebCounters {
    int succeeded = 0;
    int failed = 0;
    // Devices an hour over the last WEB_RATE_WINDOW (web/web_summary.h);
    // none (null) over less than a minute, where a rate says nothing yet.
    std::optional<double> devicesPerHour;
    // Stopped by an operator's stop request: neither succeeded nor failed.
    int stopped = 0;
    // yield_pct is succeeded / (succeeded + failed), null with no device.
};

struct TWebHourCount {
    std::string hourUtc;  // the hour's start, "2026-12-14T09:00:00Z"
    int succeeded = 0;
    int failed = 0;
    int stopped = 0;
};

struct TWebFailureCount {
    std::string step;                // failed_step; empty: before any step
    std::optional<int> resultCode;   // result_code; none: the station's own (hung, crashed)
    int count = 0;
};

// One station of the whole site, from its attempts in the central record.
struct TWebStationRow {
    std::string station;      // station_name
    std::string host;         // of its latest attempt
    std::string lastSeenUtc;  // its latest attempt's end, or start while it runs
    std::string imageName;    // of its latest attempt
    std::string imageSha256;
    TWebCounters today;
    int running = 0;  // its attempts still "running" that started lately (others were cut off)
};

struct TWebSummary {
    TWebCounters sinceStart;
    TWebCounters today;
    std::vector<TWebHourCount> devicesPerHour;  // oldest first
    std::vector<TWebFailureCount> failures;     // most first
};

// /api/attempts' query: every part optional.
struct TWebAttemptQuery {
    std::string since;   // started at or after: a date (YYYY-MM-DD) or a log time
    std::string serial;  // exactly this serial number
    int limit = 50;      // at most this many, newest first
    std::string serialPart{};  // serial numbers holding this, whatever its case
};

class TWebModel {
public:
    virtual ~TWebModel() = default;
    virtual TWebStation Station() const = 0;
    // In the order the station first saw them.
    virtual std::vector<TWebSlot> Slots() const = 0;
    // The attempts that match, newest first, at most query.limit.
    virtual std::vector<TWebAttempt> Attempts(const TWebAttemptQuery& query) const = 0;
    virtual TWebSummary Summary() const = 0;
    // The whole site's stations, by name; none on a station's own page.
    virtual std::vector<TWebStationRow> Stations() const { return {}; }
};
