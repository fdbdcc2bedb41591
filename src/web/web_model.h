#pragma once
// What the station's page and JSON API show, and the interface they read
// it through. The field names are the station's own: a slot's are those of
// a --json result line (and the worker's phase and progress events), an
// attempt's are the log export's columns (docs/station.md).
//
// The web server reads a TWebModel from its connection threads, at any
// time: an implementation must be safe to read from several threads while
// its station changes it (TWebMemoryModel is).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What heads the page: nobody runs the wrong firmware unnoticed.
struct TWebStation {
    std::string station;      // the station's name (its host name unless given)
    std::string imageName;    // image_name
    std::string imageSha256;  // image_sha256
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

// One attempt: a row of the station log, its columns by the export's names.
struct TWebAttempt {
    std::int64_t id = 0;
    std::string startedUtc;  // "2026-12-14T09:58:31Z"
    std::string endedUtc;    // empty while running
    std::string host;
    std::string programVersion;
    std::string imageName;
    std::string imageSha256;
    std::string slotLabel;
    std::string place;
    std::string serial;
    std::string port;
    std::string route;
    std::string result;
    std::optional<int> exitStatus;
    std::string failedStep;
    std::optional<std::int64_t> failedAddress;
    std::optional<int> resultCode;
    int attempts = 0;
    double durationSeconds = 0.0;  // unknown (null) while endedUtc is empty
    std::int64_t bytesSent = 0;
    std::int64_t bytesReceived = 0;
    std::optional<int> signal;
};

struct TWebCounters {
    int succeeded = 0;
    int failed = 0;
    double devicesPerHour = 0.0;
    // yield_pct is succeeded / (succeeded + failed), null with no device.
};

struct TWebHourCount {
    std::string hourUtc;  // the hour's start, "2026-12-14T09:00:00Z"
    int succeeded = 0;
    int failed = 0;
};

struct TWebFailureCount {
    std::string step;                // failed_step; empty: before any step
    std::optional<int> resultCode;   // result_code; none: the station's own (hung, crashed)
    int count = 0;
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
};
