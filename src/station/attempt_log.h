#pragma once
// The station log: every attempt of korvat-flash --all and station as one
// row of a SQLite database, which korvat-flash log reads and exports.
//
// - A row is written when the attempt starts (result "running") and
//   completed when it ends, each in its own transaction, so a station that
//   is killed leaves its finished rows whole and its cut-off ones marked
//   "running".
// - The file is in WAL mode with a busy time-out, so several stations (or
//   a reader) can share it; every value goes in as a bound parameter.
// - Times are UTC, ISO 8601 ("2026-12-14T09:58:31Z").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

struct TAttemptRecord {
    std::int64_t id = 0;
    std::string startedUtc;
    std::string endedUtc;  // empty while running
    std::string host;
    std::string programVersion;
    std::string imageName;
    std::string imageSha256;
    std::string slotLabel;
    std::string place;
    std::string serial;  // empty when unknown
    std::string port;    // the tty, or "USB"
    std::string route;   // "USB" or "serial"
    std::string result;  // "running", then the worker's result word; "cut off" when its
                         // station ended without finishing it
    std::optional<int> exitStatus;
    std::string failedStep;  // where it failed; while running, the step it is in
    std::optional<std::int64_t> failedAddress;
    std::optional<int> resultCode;
    int attempts = 0;
    double durationSeconds = 0.0;
    std::int64_t bytesSent = 0;
    std::int64_t bytesReceived = 0;
    std::optional<int> signal;  // the signal that ended its worker, when one did
    long stationPid = 0;        // the station process that writes the row
};

struct TLogFilter {
    std::string serial;  // empty: every serial
    std::string since;   // started on or after this (a date or a full time)
    std::string until;   // started at or before this (a date covers the day)
    int latest = 0;      // >0: only the latest N (by start), oldest first
};

// The station log's default path: station.sqlite in the state folder
// (StateFolder(), cli/host_system.h). Empty when there is none.
std::string DefaultStationLogPath();

class TStationLog {
public:
    TStationLog() = default;
    ~TStationLog();
    TStationLog(const TStationLog&) = delete;
    TStationLog& operator=(const TStationLog&) = delete;

    // Opens (creating the file, its folder and the table when missing).
    // Returns false and says why in *why.
    bool Open(const std::string& path, std::string* why);
    // Opens an existing log for reading only.
    bool OpenForReading(const std::string& path, std::string* why);

    // Inserts the attempt's row; sets record->id. Returns false on failure.
    bool Begin(TAttemptRecord* record);
    // Notes the step a running attempt has reached, so that an attempt
    // cut off with its station still says where it was.
    bool Progress(std::int64_t id, const std::string& step);
    // Rewrites the row of record.id with its end.
    bool Finish(const TAttemptRecord& record);
    // Marks "cut off" the rows left "running" on `host` by a station that is
    // no longer running (killed, or its machine stopped), keeping the step
    // they had reached. Returns how many, or -1 on failure.
    int MarkCutOff(const std::string& host);
    // Whether `serial` has a successful attempt with the image `sha256`.
    bool AlreadyUpgraded(const std::string& serial, const std::string& sha256);
    // The attempts that match, by start time (then id), oldest first.
    bool Query(const TLogFilter& filter, std::vector<TAttemptRecord>* records);

    const std::string& LastError() const { return error_; }

private:
    bool Execute(const char* sql);
    // Whether the table has `column` (a log of an earlier version may not).
    bool HasColumn(const char* column);
    // Adds the columns a log of an earlier version lacks.
    bool AddMissingColumns();

    sqlite3* db_ = nullptr;
    std::string error_;
    bool hasSignal_ = true;  // false: an earlier version's log, read as it is
};

// The columns in the order of the CSV header and the JSON objects.
extern const char* const STATION_LOG_COLUMNS[];
extern const int STATION_LOG_COLUMN_COUNT;

// One record as a CSV line (RFC 4180 quoting) / a JSON object line, both
// with their line end; and the CSV header line.
std::string StationLogCsvHeader();
std::string StationLogCsvLine(const TAttemptRecord& record);
std::string StationLogJsonLine(const TAttemptRecord& record);
