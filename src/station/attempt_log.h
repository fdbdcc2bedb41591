#pragma once
// The station log: every attempt of korvat-flash --all and station as one
// row of a SQLite database, which korvat-flash log reads and exports.
// One column table (ATTEMPT_LOG_COLUMNS) makes the schema, the statements,
// the reads and the exports, so a column is added in one place.
//
// - A row is written when the attempt starts (result "running") and
//   completed when it ends, each in its own transaction, so a station that
//   is killed leaves its finished rows whole and its cut-off ones marked
//   "running".
// - The file is in WAL mode with a busy time-out, so several stations (or
//   a reader) can share it; every value goes in as a bound parameter.
// - Times are UTC, ISO 8601 ("2026-12-14T09:58:31Z").

#include "platform/problem.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

struct TAttemptRecord {
    std::int64_t id = 0;
    // Made at the attempt's start (NewAttemptUuid; Begin makes one when it
    // is empty): its key in the central record.
    std::string uuid;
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
    // The station that wrote the row (--station-name, else its host name);
    // empty in a row of a log older than the name. The central record keeps
    // it in TCentralAttempt::stationName.
    std::string stationName;
    // The image's release ("korvat-firmware 1V04") and the id of the key
    // that vouched for it (empty: no key checked it); empty in a row of a
    // log older than them.
    std::string imageRelease;
    std::string imageKeyId;
    // The newest release the records showed for this serial number when
    // --allow-downgrade let this older one be written; empty otherwise.
    std::string downgradedFrom;

    bool operator==(const TAttemptRecord&) const = default;
};

struct TLogFilter {
    std::string serial;  // empty: every serial
    std::string since;   // started on or after this (a date or a full time)
    std::string until;   // started at or before this (a date covers the day)
    int latest = 0;      // >0: only the latest N (by start), oldest first
    bool signedOnly = false;  // only the attempts a key vouched for (image_key_id)
};

// A value as both databases store it: unknown (NULL), an integer, a real or
// a text.
using TAttemptValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// What a column holds, so that a reader asks its database for that kind.
enum class TAttemptValueKind { TEXT, INTEGER, REAL };

// One column of the table `attempts`, in the table's order: the schema,
// the inserts and updates, the reads and the exports are made from these,
// and so is the central record's table (station/central_attempt.h).
struct TAttemptColumn {
    const char* name;
    const char* sqlType;  // as CREATE TABLE gives it
    // Its type in the central record; nullptr for a column the central
    // record does not hold as the journal does (the key, the station's own).
    const char* centralType;
    TAttemptValueKind kind;
    // A member of the CSV and JSON Lines exports (station_pid is not).
    bool exported;
    // Added since the first version of the log: a station opening an
    // earlier log adds it, a reader of one reads it as unknown.
    bool added;
    // The exports' fixed decimals of a REAL; -1 for any other column.
    int decimals;
    // Whether the inserts and updates bind it from the record: not the key,
    // which SQLite gives and the statements name in their WHERE, nor the
    // upload's bookkeeping.
    bool bound;
    // The record's value as stored; nullptr for a column the record does
    // not hold.
    TAttemptValue (*get)(const TAttemptRecord& record);
    // Sets the record's value from a stored one (an unknown one sets it
    // empty, 0 or none); nullptr for a column the record does not hold.
    void (*set)(TAttemptRecord* record, const TAttemptValue& value);
    // The value as the exports give it where that is not the stored one;
    // nullptr: the stored one (AttemptExportedValue).
    TAttemptValue (*exportValue)(const TAttemptRecord& record) = nullptr;
    // What every write of an existing row (Finish, Progress, MarkCutOff)
    // sets, as an UPDATE's assignment; "?" stands for the bound value.
    // nullptr: "name=?" for a bound column, nothing for another.
    const char* onWrite = nullptr;
    // A member of the exports only for a signed image's attempt (one with a
    // key id), so that an unsigned one exports as it always has.
    bool signedOnly = false;
    // The central record's schema version that added it (its migrations,
    // station/central_log.cpp).
    int centralVersion = 1;
};
extern const TAttemptColumn ATTEMPT_LOG_COLUMNS[];
extern const int ATTEMPT_LOG_COLUMN_COUNT;

// The column called `name`; nullptr when there is none.
const TAttemptColumn* FindAttemptColumn(std::string_view name);
// A stored value as JSON: null, a number or a string.
nlohmann::ordered_json AttemptValueJson(const TAttemptValue& value);
// `column`'s value of `record` as every export gives it (unknown: the
// monostate): the one definition the CSV and JSON Lines exports share.
TAttemptValue AttemptExportedValue(const TAttemptColumn& column, const TAttemptRecord& record);
// The same as JSON: null when unknown.
nlohmann::ordered_json AttemptExportValue(const TAttemptColumn& column,
                                          const TAttemptRecord& record);
// Appends an exported value to a CSV line as one field: nothing when
// unknown, a text quoted as StationLogCsvField, an integer in decimal, a
// real with `decimals` fixed decimals (-1: as the JSON export writes it).
void AppendCsvValue(std::string* line, const TAttemptValue& value, int decimals = -1);

// A new random (version 4) UUID, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string NewAttemptUuid();

// A row the central record has not confirmed in its latest form: the
// record and the revision it was read at (station/central_uploader.h).
struct TWaitingAttempt {
    TAttemptRecord record;
    std::int64_t revision = 0;
};

class TStationLog {
public:
    TStationLog() = default;
    ~TStationLog();
    TStationLog(const TStationLog&) = delete;
    TStationLog& operator=(const TStationLog&) = delete;

    // Opens (creating the file, its folder and the table when missing).
    // Done, or the problem "PATH: what went wrong" with the log's advice
    // (a writable file in a folder that exists).
    TDone Open(const std::string& path);
    // The same with the problem as one line of text in *why, for a caller
    // whose own result carries text.
    bool Open(const std::string& path, std::string* why);
    // Opens an existing log for reading only. Done, or the problem "PATH:
    // ..." (no such file: with the advice that a station makes it there).
    TDone OpenForReading(const std::string& path);

    // Inserts the attempt's row; sets record->id. A problem (SQLite's
    // word) on failure.
    TDone Begin(TAttemptRecord* record);
    // Notes the step a running attempt has reached, so that an attempt
    // cut off with its station still says where it was.
    bool Progress(std::int64_t id, const std::string& step);
    // Rewrites the row of record.id with its end; a problem as Begin's.
    TDone Finish(const TAttemptRecord& record);
    // Marks "cut off" the rows left "running" on `host` by a station that is
    // no longer running (killed, or its machine stopped), keeping the step
    // they had reached; `stationRuns` says whether the process of a row's
    // station_pid runs on this computer (the front end passes its system's
    // process check).
    // Returns how many, or -1 on failure.
    int MarkCutOff(const std::string& host, bool (*stationRuns)(long id));
    // Whether `serial` has a successful attempt with the image `sha256`.
    bool AlreadyUpgraded(const std::string& serial, const std::string& sha256);
    // The releases `serial`'s successful attempts wrote (each once, in no
    // order; none for an empty serial); false, with LastError(), when they
    // cannot be read.
    bool ReleasesWritten(const std::string& serial, std::vector<std::string>* releases);
    // The attempts that match, by start time (then id), oldest first, each
    // given to `each` as SQLite steps to it, so only one is held (the latest
    // N, a bounded few, are read newest first and then given in order);
    // `each` returning false ends the read (done). A problem (SQLite's word)
    // when they cannot be read.
    TDone QueryEach(const TLogFilter& filter,
                    const std::function<bool(const TAttemptRecord&)>& each);
    // The same rows, all held: for a bounded filter.
    TDone Query(const TLogFilter& filter, std::vector<TAttemptRecord>* records);
    // Whether any attempt `filter` picks (its latest N aside) is signed, as
    // an export's CSV header must know before its first row: one row at
    // most is read. A problem (SQLite's word) when the log cannot be read.
    TResult<bool> AnySigned(const TLogFilter& filter);

    // The upload's bookkeeping. Every write of a row (Begin, Finish,
    // Progress, MarkCutOff) raises its revision; the uploader records the
    // revision the server confirmed. A row waits while the two differ, so a
    // row written again after it was sent goes again.
    //
    // At most `limit` waiting rows with an id above `afterId`, by id (oldest
    // first), of every station that writes this file.
    bool Waiting(std::int64_t afterId, int limit, std::vector<TWaitingAttempt>* rows);
    // Records, in one transaction, that the server holds each row (id) at
    // its revision; a row written since keeps waiting.
    bool Confirm(const std::vector<std::pair<std::int64_t, std::int64_t>>& confirmed);
    // How many rows wait; -1 on failure.
    std::int64_t CountWaiting();

    // Why the last of Waiting, Confirm or CountWaiting failed (SQLite's word).
    const std::string& LastError() const { return error_; }

private:
    bool Execute(const char* sql);
    // Whether the table has `column` (a log of an earlier version may not).
    bool HasColumn(const char* column);
    // Adds the columns a log of an earlier version lacks.
    bool AddMissingColumns();
    // What Query selects: every column, NULL for one this log lacks.
    void MakeSelectList();
    // Gives each row of an earlier log that has no UUID one of its own.
    bool GiveUuids();
    bool GiveUuid(std::int64_t id);
    // Runs `body` (false: failed, error_ set) in one write transaction.
    template <typename TBody>
    bool InTransaction(TBody body);
    // Prepares `sql`, then lets `bind` bind its values (class TStatement in
    // the .cpp), then runs it to its end. False, with error_ set, when any
    // step fails; a statement that failed to prepare is never bound.
    template <typename TBind>
    bool Write(const char* sql, TBind bind);

    sqlite3* db_ = nullptr;
    std::string error_;
    std::string selectList_;
};

// How many columns an unsigned attempt's export has (a signed one's has
// the signing members too), in ATTEMPT_LOG_COLUMNS order.
extern const int STATION_LOG_COLUMN_COUNT;

// Whether a key vouched for the attempt's image: its export has the
// signing members (TAttemptColumn::signedOnly).
bool AttemptIsSigned(const TAttemptRecord& record);
// The exports' members of one record, in ATTEMPT_LOG_COLUMNS order, null
// where a value is unknown; the signing members only for a signed record,
// or with `signingMembers` (a CSV export that has a signed row gives every
// row the same columns). An export of more (the central record's) adds its
// members after these.
nlohmann::ordered_json StationLogObject(const TAttemptRecord& record, bool signingMembers = false);
// An export's object as a JSON object line with its line end, REALs with
// their column's decimals; and the CSV header line (CRLF) of its members'
// names. Its CSV lines are written from the record (StationLogCsvLine).
std::string AttemptCsvHeader(const nlohmann::ordered_json& object);
std::string AttemptJsonLine(const nlohmann::ordered_json& object);
// The same for the journal's own export of one record; the CSV ones with
// the signing columns when `signingMembers` (some row of the export is
// signed: TStationLog::AnySigned).
std::string StationLogCsvHeader(bool signingMembers = false);
std::string StationLogCsvLine(const TAttemptRecord& record, bool signingMembers = false);
// Appends StationLogCsvLine's fields, without the line end, to *line: an
// export of more (the central record's) appends its own after them, and a
// long export reuses one buffer instead of building a line per row.
void AppendStationLogCsvFields(std::string* line, const TAttemptRecord& record,
                               bool signingMembers = false);
std::string StationLogJsonLine(const TAttemptRecord& record);
// A text as one CSV field, quoted as RFC 4180 needs (the exports' own).
std::string StationLogCsvField(const std::string& text);
// The same field appended to *line.
void AppendCsvField(std::string* line, const std::string& text);
