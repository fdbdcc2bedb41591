#include "station/attempt_log.h"

#include "platform/host_info.h"
#include "platform/json_text.h"
#include "platform/utf8_path.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

// A station waits this long for another writer's transaction to end.
constexpr int BUSY_TIMEOUT_MS = 10000;

const char* const CREATE_SQL =
    "CREATE TABLE IF NOT EXISTS attempts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " started_utc TEXT NOT NULL, ended_utc TEXT, host TEXT, program_version TEXT,"
    " image_name TEXT, image_sha256 TEXT, slot_label TEXT, place TEXT, serial TEXT,"
    " port TEXT, route TEXT, result TEXT NOT NULL, exit_status INTEGER, failed_step TEXT,"
    " failed_address INTEGER, result_code INTEGER, attempts INTEGER, duration_s REAL,"
    " bytes_sent INTEGER, bytes_received INTEGER, signal INTEGER, station_pid INTEGER);"
    "CREATE INDEX IF NOT EXISTS attempts_serial ON attempts(serial, image_sha256, result);"
    "CREATE INDEX IF NOT EXISTS attempts_started ON attempts(started_utc);";

const char* const SELECT_COLUMNS =
    "id, started_utc, ended_utc, host, program_version, image_name, image_sha256, slot_label,"
    " place, serial, port, route, result, exit_status, failed_step, failed_address,"
    " result_code, attempts, duration_s, bytes_sent, bytes_received";

// Columns added since the first version of the log, with their types: a
// log made before them gains them when a station opens it.
const char* const ADDED_COLUMNS[][2] = {{"signal", "INTEGER"}, {"station_pid", "INTEGER"}};

// A prepared statement that finalizes itself.
class TStatement {
public:
    TStatement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
            statement_ = nullptr;
        }
    }
    ~TStatement() { sqlite3_finalize(statement_); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;
    sqlite3_stmt* get() const { return statement_; }
    explicit operator bool() const { return statement_ != nullptr; }

    void Text(int index, const std::string& value)
    {
        sqlite3_bind_text(statement_, index, value.c_str(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
    }
    void TextOrNull(int index, const std::string& value)
    {
        if (value.empty()) {
            sqlite3_bind_null(statement_, index);
        } else {
            Text(index, value);
        }
    }
    void Int(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
    template <typename T>
    void IntOrNull(int index, const std::optional<T>& value)
    {
        if (value) {
            Int(index, static_cast<std::int64_t>(*value));
        } else {
            sqlite3_bind_null(statement_, index);
        }
    }
    void Real(int index, double value) { sqlite3_bind_double(statement_, index, value); }

private:
    sqlite3_stmt* statement_ = nullptr;
};

std::string ColumnText(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

template <typename T>
std::optional<T> ColumnInt(sqlite3_stmt* statement, int column)
{
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return static_cast<T>(sqlite3_column_int64(statement, column));
}

// Binds a record's columns from `first` on, in STATION_LOG_COLUMNS order
// after id.
void BindRecord(TStatement& statement, const TAttemptRecord& r, int first)
{
    int i = first;
    statement.Text(i++, r.startedUtc);
    statement.TextOrNull(i++, r.endedUtc);
    statement.Text(i++, r.host);
    statement.Text(i++, r.programVersion);
    statement.Text(i++, r.imageName);
    statement.Text(i++, r.imageSha256);
    statement.Text(i++, r.slotLabel);
    statement.Text(i++, r.place);
    statement.TextOrNull(i++, r.serial);
    statement.Text(i++, r.port);
    statement.Text(i++, r.route);
    statement.Text(i++, r.result);
    statement.IntOrNull(i++, r.exitStatus);
    statement.TextOrNull(i++, r.failedStep);
    statement.IntOrNull(i++, r.failedAddress);
    statement.IntOrNull(i++, r.resultCode);
    statement.Int(i++, r.attempts);
    statement.Real(i++, r.durationSeconds);
    statement.Int(i++, r.bytesSent);
    statement.Int(i++, r.bytesReceived);
    statement.IntOrNull(i++, r.signal);
    statement.Int(i++, r.stationPid);
}

std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

template <typename T>
std::string NumberOrEmpty(const std::optional<T>& value)
{
    return value ? std::to_string(*value) : "";
}

std::string Seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The record's values as text, in column order; `json` quotes strings and
// gives null for what is unknown.
std::vector<std::string> Values(const TAttemptRecord& r, bool json)
{
    auto text = [json](const std::string& value, bool nullWhenEmpty) {
        if (!json) {
            return CsvField(value);
        }
        return nullWhenEmpty && value.empty() ? std::string("null") : JsonString(value);
    };
    auto number = [json](const auto& value) {
        const std::string shown = NumberOrEmpty(value);
        return json && shown.empty() ? std::string("null") : shown;
    };
    return {std::to_string(r.id),
            text(r.startedUtc, false),
            text(r.endedUtc, true),
            text(r.host, false),
            text(r.programVersion, false),
            text(r.imageName, false),
            text(r.imageSha256, false),
            text(r.slotLabel, false),
            text(r.place, false),
            text(r.serial, true),
            text(r.port, false),
            text(r.route, false),
            text(r.result, false),
            number(r.exitStatus),
            text(r.failedStep, true),
            number(r.failedAddress),
            number(r.resultCode),
            std::to_string(r.attempts),
            // Unknown, not 0, for an attempt that has no end.
            r.endedUtc.empty() ? (json ? "null" : "") : Seconds(r.durationSeconds),
            std::to_string(r.bytesSent),
            std::to_string(r.bytesReceived),
            number(r.signal)};
}

}  // namespace

const char* const STATION_LOG_COLUMNS[] = {
    "id",          "started_utc",  "ended_utc",      "host",        "program_version",
    "image_name",  "image_sha256", "slot_label",     "place",       "serial",
    "port",        "route",        "result",         "exit_status", "failed_step",
    "failed_address", "result_code", "attempts",     "duration_s",  "bytes_sent",
    "bytes_received", "signal"};
const int STATION_LOG_COLUMN_COUNT =
    static_cast<int>(sizeof STATION_LOG_COLUMNS / sizeof STATION_LOG_COLUMNS[0]);

std::string DefaultStationLogPath()
{
    const std::string folder = StateFolder();
    return folder.empty() ? "" : Utf8FromPath(PathFromUtf8(folder) / "station.sqlite");
}

TStationLog::~TStationLog()
{
    sqlite3_close(db_);
}

bool TStationLog::Execute(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        error_ = message != nullptr ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        return false;
    }
    return true;
}

namespace {

// What to do about a log that cannot be opened or written, after SQLite's
// own word for it.
const char* const LOG_ADVICE =
    "give --log a file in a folder that exists and that you can write to";

// Why the log at `path` failed, for a person: the file, what went wrong and
// what to do.
std::string LogProblem(const std::string& path, const std::string& what)
{
    return path + ": " + what + "; " + LOG_ADVICE;
}

// `path` as the path of a SQLite "file:" URI: '\\' becomes '/', a drive letter
// gets its leading '/', and every other byte that a URI gives a meaning is
// escaped.
std::string UriPath(const std::string& path)
{
    std::string uri;
    if (path.size() >= 2 && path[1] == ':') {
        uri = "/";
    }
    for (const char c : path) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            uri += '/';
        } else if (std::isalnum(byte) != 0 || std::strchr("/._-~:", c) != nullptr) {
            uri += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            uri += escaped;
        }
    }
    return uri;
}

}  // namespace

bool TStationLog::Open(const std::string& path, std::string* why)
{
    // SQLite takes the UTF-8 name as it is; the folder must be the same one.
    const std::filesystem::path folder = PathFromUtf8(path).parent_path();
    std::error_code made;
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, made);
    }
    if (made) {
        *why = LogProblem(path, "its folder cannot be made (" + made.message() + ")");
        return false;
    }
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        *why = LogProblem(path, std::string("cannot be opened (") +
                                    (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory") +
                                    ")");
        return false;
    }
    // SQLite opens a file it may not write for reading without a word, and
    // a full disk shows only at the first commit: this check and one real
    // write below, so that nothing is upgraded on a log that cannot take its
    // record.
    if (sqlite3_db_readonly(db_, "main") == 1) {
        *why = LogProblem(path, "cannot be written (a read-only file or file system)");
        return false;
    }
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
    // WAL: readers never block the writer and a killed writer leaves the
    // committed transactions; FULL syncs each commit, a handful a device.
    if (!Execute("PRAGMA journal_mode=WAL;") || !Execute("PRAGMA synchronous=FULL;") ||
        !Execute(CREATE_SQL) || !AddMissingColumns()) {
        *why = LogProblem(path, "is not a station log that can be written (" + error_ + ")");
        return false;
    }
    // The header's user version is written back as it is.
    int version = 0;
    {
        TStatement read(db_, "PRAGMA user_version");
        if (read && sqlite3_step(read.get()) == SQLITE_ROW) {
            version = sqlite3_column_int(read.get(), 0);
        }
    }
    const std::string rewrite = "PRAGMA user_version = " + std::to_string(version) + ";";
    if (!Execute("BEGIN IMMEDIATE;") || !Execute(rewrite.c_str()) || !Execute("COMMIT;")) {
        const std::string failed = error_;
        Execute("ROLLBACK;");
        *why = LogProblem(path, "cannot be written (" + failed + ")");
        return false;
    }
    return true;
}

bool TStationLog::OpenForReading(const std::string& path, std::string* why)
{
    std::error_code unknown;
    if (!std::filesystem::exists(PathFromUtf8(path), unknown) && !unknown) {
        *why = path + ": no such file (a station makes its log there on its first run; --log "
                      "names another)";
        return false;
    }
    // Reading must work where writing cannot: a read-only mount, another
    // user's folder, a full disk. A log in WAL mode needs its shared-memory
    // file; where that cannot be made, the file is read as it stands
    // (immutable), since nobody can be writing to it there either.
    const std::pair<std::string, int> ways[] = {
        {path, SQLITE_OPEN_READONLY},
        {"file:" + UriPath(path) + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI}};
    for (const auto& [name, flags] : ways) {
        sqlite3_close(db_);
        db_ = nullptr;
        if (sqlite3_open_v2(name.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            continue;
        }
        sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
        TStatement check(db_, "SELECT count(*) FROM attempts");
        if (check && sqlite3_step(check.get()) == SQLITE_ROW) {
            hasSignal_ = HasColumn("signal");
            return true;
        }
        const int code = sqlite3_errcode(db_);
        if (code == SQLITE_ERROR || code == SQLITE_NOTADB) {
            // Read, and not a station log: the other way will not read it either.
            *why = path + ": not a station log (" + sqlite3_errmsg(db_) + ")";
            return false;
        }
    }
    *why = path + ": cannot be read (" + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory") +
           ")";
    return false;
}

bool TStationLog::Begin(TAttemptRecord* record)
{
    TStatement insert(db_,
                      "INSERT INTO attempts (started_utc, ended_utc, host, program_version,"
                      " image_name, image_sha256, slot_label, place, serial, port, route, result,"
                      " exit_status, failed_step, failed_address, result_code, attempts,"
                      " duration_s, bytes_sent, bytes_received, signal, station_pid)"
                      " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    if (!insert) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    BindRecord(insert, *record, 1);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    record->id = sqlite3_last_insert_rowid(db_);
    return true;
}

bool TStationLog::Finish(const TAttemptRecord& record)
{
    TStatement update(db_,
                      "UPDATE attempts SET started_utc=?, ended_utc=?, host=?, program_version=?,"
                      " image_name=?, image_sha256=?, slot_label=?, place=?, serial=?, port=?,"
                      " route=?, result=?, exit_status=?, failed_step=?, failed_address=?,"
                      " result_code=?, attempts=?, duration_s=?, bytes_sent=?, bytes_received=?,"
                      " signal=?, station_pid=? WHERE id=?");
    if (!update) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    BindRecord(update, record, 1);
    update.Int(23, record.id);
    if (sqlite3_step(update.get()) != SQLITE_DONE) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

bool TStationLog::HasColumn(const char* column)
{
    TStatement columns(db_, "SELECT 1 FROM pragma_table_info('attempts') WHERE name=?");
    if (!columns) {
        return false;
    }
    columns.Text(1, column);
    return sqlite3_step(columns.get()) == SQLITE_ROW;
}

bool TStationLog::AddMissingColumns()
{
    for (const auto& [name, type] : ADDED_COLUMNS) {
        if (!HasColumn(name)) {
            const std::string add =
                std::string("ALTER TABLE attempts ADD COLUMN ") + name + " " + type + ";";
            if (!Execute(add.c_str())) {
                return false;
            }
        }
    }
    return true;
}

bool TStationLog::Progress(std::int64_t id, const std::string& step)
{
    TStatement update(db_, "UPDATE attempts SET failed_step=? WHERE id=? AND result='running'");
    if (!update) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    update.Text(1, step);
    update.Int(2, id);
    if (sqlite3_step(update.get()) != SQLITE_DONE) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

int TStationLog::MarkCutOff(const std::string& host)
{
    // Only this computer's rows can be checked: a station elsewhere sharing
    // the file may still be running its own.
    std::vector<std::int64_t> cut;
    {
        TStatement running(db_,
                           "SELECT id, station_pid FROM attempts WHERE result='running' AND"
                           " host=? AND station_pid IS NOT NULL");
        if (!running) {
            error_ = sqlite3_errmsg(db_);
            return -1;
        }
        running.Text(1, host);
        while (sqlite3_step(running.get()) == SQLITE_ROW) {
            const long pid = static_cast<long>(sqlite3_column_int64(running.get(), 1));
            if (!ProcessRunning(pid)) {
                cut.push_back(sqlite3_column_int64(running.get(), 0));
            }
        }
    }
    for (const std::int64_t id : cut) {
        TStatement mark(db_, "UPDATE attempts SET result='cut off' WHERE id=? AND "
                             "result='running'");
        mark.Int(1, id);
        if (!mark || sqlite3_step(mark.get()) != SQLITE_DONE) {
            error_ = sqlite3_errmsg(db_);
            return -1;
        }
    }
    return static_cast<int>(cut.size());
}

bool TStationLog::AlreadyUpgraded(const std::string& serial, const std::string& sha256)
{
    if (serial.empty()) {
        return false;
    }
    TStatement query(db_,
                     "SELECT 1 FROM attempts WHERE serial=? AND image_sha256=? AND "
                     "result='success' LIMIT 1");
    if (!query) {
        return false;
    }
    query.Text(1, serial);
    query.Text(2, sha256);
    return sqlite3_step(query.get()) == SQLITE_ROW;
}

bool TStationLog::Query(const TLogFilter& filter, std::vector<TAttemptRecord>* records)
{
    // The filters are fixed clauses whose values are bound; "?1 = ''" turns
    // an empty one off. A date bound compares the start time's prefix, so
    // "2026-12-14" covers that whole day.
    std::string sql = std::string("SELECT ") + SELECT_COLUMNS +
                      (hasSignal_ ? ", signal" : ", NULL") + " FROM attempts WHERE (?1 = '' OR serial = ?1)"
                      " AND (?2 = '' OR started_utc >= ?2)"
                      " AND (?3 = '' OR substr(started_utc, 1, length(?3)) <= ?3)"
                      " ORDER BY started_utc DESC, id DESC";
    if (filter.latest > 0) {
        sql += " LIMIT ?4";
    }
    TStatement query(db_, sql.c_str());
    if (!query) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    query.Text(1, filter.serial);
    query.Text(2, filter.since);
    query.Text(3, filter.until);
    if (filter.latest > 0) {
        query.Int(4, filter.latest);
    }
    std::vector<TAttemptRecord> found;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(query.get())) == SQLITE_ROW) {
        sqlite3_stmt* s = query.get();
        TAttemptRecord r;
        int c = 0;
        r.id = sqlite3_column_int64(s, c++);
        r.startedUtc = ColumnText(s, c++);
        r.endedUtc = ColumnText(s, c++);
        r.host = ColumnText(s, c++);
        r.programVersion = ColumnText(s, c++);
        r.imageName = ColumnText(s, c++);
        r.imageSha256 = ColumnText(s, c++);
        r.slotLabel = ColumnText(s, c++);
        r.place = ColumnText(s, c++);
        r.serial = ColumnText(s, c++);
        r.port = ColumnText(s, c++);
        r.route = ColumnText(s, c++);
        r.result = ColumnText(s, c++);
        r.exitStatus = ColumnInt<int>(s, c++);
        r.failedStep = ColumnText(s, c++);
        r.failedAddress = ColumnInt<std::int64_t>(s, c++);
        r.resultCode = ColumnInt<int>(s, c++);
        r.attempts = static_cast<int>(sqlite3_column_int64(s, c++));
        r.durationSeconds = sqlite3_column_double(s, c++);
        r.bytesSent = sqlite3_column_int64(s, c++);
        r.bytesReceived = sqlite3_column_int64(s, c++);
        r.signal = ColumnInt<int>(s, c++);
        found.push_back(std::move(r));
    }
    if (step != SQLITE_DONE) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    records->assign(found.rbegin(), found.rend());
    return true;
}

std::string StationLogCsvHeader()
{
    std::string line;
    for (int i = 0; i < STATION_LOG_COLUMN_COUNT; ++i) {
        line += (i > 0 ? "," : "") + std::string(STATION_LOG_COLUMNS[i]);
    }
    return line + "\r\n";
}

std::string StationLogCsvLine(const TAttemptRecord& record)
{
    const std::vector<std::string> values = Values(record, false);
    std::string line;
    for (std::size_t i = 0; i < values.size(); ++i) {
        line += (i > 0 ? "," : "") + values[i];
    }
    return line + "\r\n";
}

std::string StationLogJsonLine(const TAttemptRecord& record)
{
    const std::vector<std::string> values = Values(record, true);
    std::string line = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        line += (i > 0 ? ", " : "") + JsonString(STATION_LOG_COLUMNS[i]) + ": " + values[i];
    }
    return line + "}\n";
}
