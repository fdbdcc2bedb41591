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
#include <type_traits>
#include <utility>

namespace {

// A station waits this long for another writer's transaction to end.
constexpr int BUSY_TIMEOUT_MS = 10000;

// The record's member that column `M` holds, and whether it may be unknown.
template <auto M>
using TMember = std::remove_cvref_t<decltype(std::declval<const TAttemptRecord&>().*M)>;
template <typename T>
struct TIsOptional : std::false_type {};
template <typename T>
struct TIsOptional<std::optional<T>> : std::true_type {};

void BindText(sqlite3_stmt* statement, int index, const std::string& value)
{
    sqlite3_bind_text(statement, index, value.c_str(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// A TEXT column; with `nullWhenEmpty` an empty value is stored and
// exported as unknown (NULL, null).
template <auto M, bool nullWhenEmpty>
void BindString(sqlite3_stmt* statement, int index, const TAttemptRecord& record)
{
    const std::string& value = record.*M;
    if (nullWhenEmpty && value.empty()) {
        sqlite3_bind_null(statement, index);
    } else {
        BindText(statement, index, value);
    }
}
template <auto M>
void ReadString(sqlite3_stmt* statement, int column, TAttemptRecord* record)
{
    record->*M = ColumnText(statement, column);
}
template <auto M, bool nullWhenEmpty>
nlohmann::ordered_json ExportString(const TAttemptRecord& record)
{
    const std::string& value = record.*M;
    return nullWhenEmpty && value.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(value);
}
template <auto M, bool nullWhenEmpty = false>
constexpr TAttemptColumn Text(const char* name, const char* sqlType = "TEXT")
{
    return {name, sqlType, true, false, -1, &BindString<M, nullWhenEmpty>, &ReadString<M>,
            &ExportString<M, nullWhenEmpty>};
}

// An INTEGER column, unknown (NULL, null) where the member is an empty
// optional.
template <auto M>
void BindInteger(sqlite3_stmt* statement, int index, const TAttemptRecord& record)
{
    const auto& value = record.*M;
    if constexpr (TIsOptional<TMember<M>>::value) {
        if (!value) {
            sqlite3_bind_null(statement, index);
            return;
        }
        sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(*value));
    } else {
        sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(value));
    }
}
template <auto M>
void ReadInteger(sqlite3_stmt* statement, int column, TAttemptRecord* record)
{
    using T = TMember<M>;
    const sqlite3_int64 value = sqlite3_column_int64(statement, column);
    if constexpr (TIsOptional<T>::value) {
        if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
            record->*M = std::nullopt;
        } else {
            record->*M = static_cast<typename T::value_type>(value);
        }
    } else {
        record->*M = static_cast<T>(value);
    }
}
template <auto M>
nlohmann::ordered_json ExportInteger(const TAttemptRecord& record)
{
    const auto& value = record.*M;
    if constexpr (TIsOptional<TMember<M>>::value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
    } else {
        return value;
    }
}
template <auto M>
constexpr TAttemptColumn Integer(const char* name, bool exported = true, bool added = false)
{
    return {name, "INTEGER", exported, added, -1, &BindInteger<M>, &ReadInteger<M>,
            &ExportInteger<M>};
}

void BindDuration(sqlite3_stmt* statement, int index, const TAttemptRecord& record)
{
    sqlite3_bind_double(statement, index, record.durationSeconds);
}
void ReadDuration(sqlite3_stmt* statement, int column, TAttemptRecord* record)
{
    record->durationSeconds = sqlite3_column_double(statement, column);
}
nlohmann::ordered_json ExportDuration(const TAttemptRecord& record)
{
    // Unknown, not 0, for an attempt that has no end.
    return record.endedUtc.empty() ? nlohmann::ordered_json()
                                   : nlohmann::ordered_json(record.durationSeconds);
}

using R = TAttemptRecord;

}  // namespace

const TAttemptColumn ATTEMPT_LOG_COLUMNS[] = {
    {"id", "INTEGER PRIMARY KEY AUTOINCREMENT", true, false, -1, nullptr, &ReadInteger<&R::id>,
     &ExportInteger<&R::id>},
    Text<&R::startedUtc>("started_utc", "TEXT NOT NULL"),
    Text<&R::endedUtc, true>("ended_utc"),
    Text<&R::host>("host"),
    Text<&R::programVersion>("program_version"),
    Text<&R::imageName>("image_name"),
    Text<&R::imageSha256>("image_sha256"),
    Text<&R::slotLabel>("slot_label"),
    Text<&R::place>("place"),
    Text<&R::serial, true>("serial"),
    Text<&R::port>("port"),
    Text<&R::route>("route"),
    Text<&R::result>("result", "TEXT NOT NULL"),
    Integer<&R::exitStatus>("exit_status"),
    Text<&R::failedStep, true>("failed_step"),
    Integer<&R::failedAddress>("failed_address"),
    Integer<&R::resultCode>("result_code"),
    Integer<&R::attempts>("attempts"),
    {"duration_s", "REAL", true, false, 3, &BindDuration, &ReadDuration, &ExportDuration},
    Integer<&R::bytesSent>("bytes_sent"),
    Integer<&R::bytesReceived>("bytes_received"),
    Integer<&R::signal>("signal", true, true),
    Integer<&R::stationPid>("station_pid", false, true),
};
const int ATTEMPT_LOG_COLUMN_COUNT =
    static_cast<int>(sizeof ATTEMPT_LOG_COLUMNS / sizeof ATTEMPT_LOG_COLUMNS[0]);

namespace {

int CountExported()
{
    int count = 0;
    for (const TAttemptColumn& column : ATTEMPT_LOG_COLUMNS) {
        count += column.exported ? 1 : 0;
    }
    return count;
}

// `part(column)` of every column that `take(column)` accepts, joined by
// `separator`.
template <typename TTake, typename TPart>
std::string JoinColumns(const char* separator, TTake take, TPart part)
{
    std::string joined;
    bool first = true;
    for (const TAttemptColumn& column : ATTEMPT_LOG_COLUMNS) {
        if (take(column)) {
            joined += (first ? "" : separator) + part(column);
            first = false;
        }
    }
    return joined;
}

bool Bound(const TAttemptColumn& column)
{
    return column.bind != nullptr;
}
bool Exported(const TAttemptColumn& column)
{
    return column.exported;
}
std::string Name(const TAttemptColumn& column)
{
    return column.name;
}

std::string CreateSql()
{
    // Each column after a space: the table's text in the file stays what
    // it has always been (tests/cli/golden/log_schema.sql).
    return "CREATE TABLE IF NOT EXISTS attempts (" +
           JoinColumns(
               ",", [](const TAttemptColumn&) { return true; },
               [](const TAttemptColumn& c) { return std::string(" ") + c.name + " " + c.sqlType; }) +
           ");"
           "CREATE INDEX IF NOT EXISTS attempts_serial ON attempts(serial, image_sha256, result);"
           "CREATE INDEX IF NOT EXISTS attempts_started ON attempts(started_utc);";
}

std::string InsertSql()
{
    return "INSERT INTO attempts (" + JoinColumns(", ", Bound, Name) + ") VALUES (" +
           JoinColumns(",", Bound, [](const TAttemptColumn&) { return std::string("?"); }) + ")";
}

// The bound columns, then the key as the last parameter.
std::string UpdateSql()
{
    return "UPDATE attempts SET " +
           JoinColumns(", ", Bound, [](const TAttemptColumn& c) { return Name(c) + "=?"; }) +
           " WHERE id=?";
}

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

    void Text(int index, const std::string& value) { BindText(statement_, index, value); }
    void Int(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
    // Binds the record's columns from 1 on; returns the next index.
    int Record(const TAttemptRecord& record)
    {
        int index = 1;
        for (const TAttemptColumn& column : ATTEMPT_LOG_COLUMNS) {
            if (Bound(column)) {
                column.bind(statement_, index++, record);
            }
        }
        return index;
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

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

// An exported value as a CSV field: empty when unknown, a REAL with the
// column's decimals.
std::string CsvValue(const TAttemptColumn& column, const nlohmann::ordered_json& value)
{
    if (value.is_null()) {
        return "";
    }
    if (value.is_string()) {
        return CsvField(value.get_ref<const std::string&>());
    }
    if (value.is_number_float() && column.decimals >= 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", column.decimals, value.get<double>());
        return text;
    }
    return FormatJson(value);
}

}  // namespace

const int STATION_LOG_COLUMN_COUNT = CountExported();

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
        !Execute(CreateSql().c_str()) || !AddMissingColumns()) {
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
            MakeSelectList();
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
    TStatement insert(db_, InsertSql().c_str());
    if (!insert) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    insert.Record(*record);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    record->id = sqlite3_last_insert_rowid(db_);
    return true;
}

bool TStationLog::Finish(const TAttemptRecord& record)
{
    TStatement update(db_, UpdateSql().c_str());
    if (!update) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    update.Int(update.Record(record), record.id);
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
    for (const TAttemptColumn& column : ATTEMPT_LOG_COLUMNS) {
        if (column.added && !HasColumn(column.name)) {
            const std::string add = std::string("ALTER TABLE attempts ADD COLUMN ") +
                                    column.name + " " + column.sqlType + ";";
            if (!Execute(add.c_str())) {
                return false;
            }
        }
    }
    MakeSelectList();
    return true;
}

void TStationLog::MakeSelectList()
{
    selectList_ = JoinColumns(
        ", ", [](const TAttemptColumn&) { return true; },
        [this](const TAttemptColumn& c) {
            return !c.added || HasColumn(c.name) ? Name(c) : std::string("NULL");
        });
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

int TStationLog::MarkCutOff(const std::string& host, bool (*stationRuns)(long id))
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
            if (!stationRuns(pid)) {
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
    std::string sql = "SELECT " + selectList_ +
                      " FROM attempts WHERE (?1 = '' OR serial = ?1)"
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
        for (int c = 0; c < ATTEMPT_LOG_COLUMN_COUNT; ++c) {
            ATTEMPT_LOG_COLUMNS[c].read(s, c, &r);
        }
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
    return JoinColumns(",", Exported, Name) + "\r\n";
}

std::string StationLogCsvLine(const TAttemptRecord& record)
{
    return JoinColumns(",", Exported,
                       [&](const TAttemptColumn& c) { return CsvValue(c, c.value(record)); }) +
           "\r\n";
}

std::string StationLogJsonLine(const TAttemptRecord& record)
{
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    TJsonDecimals decimals;
    for (const TAttemptColumn& column : ATTEMPT_LOG_COLUMNS) {
        if (column.exported) {
            line[column.name] = column.value(record);
        }
        if (column.decimals >= 0) {
            decimals[column.name] = column.decimals;
        }
    }
    return FormatJson(line, decimals) + "\n";
}
