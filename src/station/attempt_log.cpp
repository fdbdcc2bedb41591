#include "station/attempt_log.h"

#include "platform/host_info.h"
#include "platform/json_text.h"
#include "platform/utf8_path.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <array>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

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

void BindValue(sqlite3_stmt* statement, int index, const TAttemptValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value)) {
        BindText(statement, index, *text);
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(*integer));
    } else if (const auto* real = std::get_if<double>(&value)) {
        sqlite3_bind_double(statement, index, *real);
    } else {
        sqlite3_bind_null(statement, index);
    }
}

// Result column `column` as a value of `kind`, converted as SQLite converts
// whatever the row holds there.
TAttemptValue ColumnValue(sqlite3_stmt* statement, int column, TAttemptValueKind kind)
{
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
        return {};
    }
    switch (kind) {
    case TAttemptValueKind::TEXT:
        return ColumnText(statement, column);
    case TAttemptValueKind::INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case TAttemptValueKind::REAL:
        return sqlite3_column_double(statement, column);
    }
    return {};
}

// A TEXT column; with `nullWhenEmpty` an empty value is stored and
// exported as unknown (NULL, null).
template <auto M, bool nullWhenEmpty>
TAttemptValue GetText(const TAttemptRecord& record)
{
    const std::string& value = record.*M;
    if (nullWhenEmpty && value.empty()) {
        return {};
    }
    return value;
}
template <auto M>
void SetText(TAttemptRecord* record, const TAttemptValue& value)
{
    const auto* text = std::get_if<std::string>(&value);
    record->*M = text != nullptr ? *text : std::string();
}
template <auto M, bool nullWhenEmpty = false>
constexpr TAttemptColumn Text(const char* name, const char* sqlType = "TEXT",
                              const char* centralType = "text")
{
    return {name, sqlType, centralType, TAttemptValueKind::TEXT, true, false, -1, true,
            &GetText<M, nullWhenEmpty>, &SetText<M>};
}

// An INTEGER column, unknown (NULL, null) where the member is an empty
// optional; the central record's integer or bigint as the member's width.
template <auto M>
TAttemptValue GetInteger(const TAttemptRecord& record)
{
    const auto& value = record.*M;
    if constexpr (TIsOptional<TMember<M>>::value) {
        if (!value) {
            return {};
        }
        return static_cast<std::int64_t>(*value);
    } else {
        return static_cast<std::int64_t>(value);
    }
}
template <auto M>
void SetInteger(TAttemptRecord* record, const TAttemptValue& value)
{
    using T = TMember<M>;
    const auto* integer = std::get_if<std::int64_t>(&value);
    if constexpr (TIsOptional<T>::value) {
        record->*M = integer != nullptr
                         ? T(static_cast<typename T::value_type>(*integer))
                         : T();
    } else {
        record->*M = integer != nullptr ? static_cast<T>(*integer) : T();
    }
}
template <auto M>
constexpr const char* CentralInteger()
{
    using T = TMember<M>;
    if constexpr (TIsOptional<T>::value) {
        return sizeof(typename T::value_type) > 4 ? "bigint" : "integer";
    } else {
        return sizeof(T) > 4 ? "bigint" : "integer";
    }
}
template <auto M>
constexpr TAttemptColumn Integer(const char* name, bool exported = true, bool added = false)
{
    return {name,  "INTEGER", exported ? CentralInteger<M>() : nullptr, TAttemptValueKind::INTEGER,
            exported, added, -1, true, &GetInteger<M>, &SetInteger<M>};
}

TAttemptValue GetDuration(const TAttemptRecord& record)
{
    return record.durationSeconds;
}
void SetDuration(TAttemptRecord* record, const TAttemptValue& value)
{
    const auto* real = std::get_if<double>(&value);
    record->durationSeconds = real != nullptr ? *real : 0.0;
}
TAttemptValue ExportDuration(const TAttemptRecord& record)
{
    // Unknown, not 0, for an attempt that has no end.
    return record.endedUtc.empty() ? TAttemptValue() : TAttemptValue(record.durationSeconds);
}

// A column of the station's own: never exported nor held centrally as it
// is, added to an earlier log on open, and set by a later write only as
// `onWrite` says.
constexpr TAttemptColumn Kept(TAttemptColumn column, const char* onWrite)
{
    column.centralType = nullptr;
    column.exported = false;
    column.added = true;
    column.onWrite = onWrite;
    return column;
}
// The upload's bookkeeping: no value of the record's.
constexpr TAttemptColumn Bookkeeping(const char* name, const char* sqlType, const char* onWrite)
{
    return Kept({name, sqlType, nullptr, TAttemptValueKind::INTEGER, false, true, -1, false,
                 nullptr, nullptr},
                onWrite);
}

// A column added with signed images: in a new log and an earlier one
// alike, in the central record since its version 3, and exported for a
// signed attempt only.
constexpr TAttemptColumn Signing(TAttemptColumn column)
{
    column.added = true;
    column.signedOnly = true;
    column.centralVersion = 3;
    return column;
}

using R = TAttemptRecord;

}  // namespace

const TAttemptColumn ATTEMPT_LOG_COLUMNS[] = {
    // The key: SQLite gives it; the central record holds it as journal_id.
    {"id", "INTEGER PRIMARY KEY AUTOINCREMENT", nullptr, TAttemptValueKind::INTEGER, true, false,
     -1, false, &GetInteger<&R::id>, &SetInteger<&R::id>},
    // Compared byte by byte ("C") in the central record too, as ISO 8601 text sorts.
    Text<&R::startedUtc>("started_utc", "TEXT NOT NULL", "text COLLATE \"C\" NOT NULL"),
    Text<&R::endedUtc, true>("ended_utc", "TEXT", "text COLLATE \"C\""),
    Text<&R::host>("host"),
    Text<&R::programVersion>("program_version"),
    Text<&R::imageName>("image_name"),
    Text<&R::imageSha256>("image_sha256"),
    Text<&R::slotLabel>("slot_label"),
    Text<&R::place>("place"),
    Text<&R::serial, true>("serial"),
    Text<&R::port>("port"),
    Text<&R::route>("route"),
    Text<&R::result>("result", "TEXT NOT NULL", "text NOT NULL"),
    Integer<&R::exitStatus>("exit_status"),
    Text<&R::failedStep, true>("failed_step"),
    Integer<&R::failedAddress>("failed_address"),
    Integer<&R::resultCode>("result_code"),
    Integer<&R::attempts>("attempts"),
    {"duration_s", "REAL", "double precision", TAttemptValueKind::REAL, true, false, 3, true,
     &GetDuration, &SetDuration, &ExportDuration},
    Integer<&R::bytesSent>("bytes_sent"),
    Integer<&R::bytesReceived>("bytes_received"),
    Integer<&R::signal>("signal", true, true),
    Integer<&R::stationPid>("station_pid", false, true),
    // The central record's key and the station's name; a write that does not
    // give them keeps them.
    Kept(Text<&R::uuid, true>("uuid"), "uuid=coalesce(?, uuid)"),
    Kept(Text<&R::stationName, true>("station_name"), "station_name=coalesce(?, station_name)"),
    // The upload's bookkeeping: raised by every write, and what the server
    // confirmed (NULL: nothing yet, so a row of an earlier log waits).
    Bookkeeping("revision", "INTEGER NOT NULL DEFAULT 1", "revision=revision+1"),
    Bookkeeping("confirmed_revision", "INTEGER", nullptr),
    // What was written: the image's release and the key that vouched for
    // it, and the newer release an allowed downgrade went below.
    Signing(Text<&R::imageRelease, true>("image_release")),
    Signing(Text<&R::imageKeyId, true>("image_key_id")),
    Signing(Text<&R::downgradedFrom, true>("downgraded_from")),
};
const int ATTEMPT_LOG_COLUMN_COUNT =
    static_cast<int>(sizeof ATTEMPT_LOG_COLUMNS / sizeof ATTEMPT_LOG_COLUMNS[0]);

const TAttemptColumn* FindAttemptColumn(std::string_view name)
{
    for (const TAttemptColumn& column : ATTEMPT_LOG_COLUMNS) {
        if (name == column.name) {
            return &column;
        }
    }
    return nullptr;
}

nlohmann::ordered_json AttemptValueJson(const TAttemptValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        return *integer;
    }
    if (const auto* real = std::get_if<double>(&value)) {
        return *real;
    }
    return nullptr;
}

TAttemptValue AttemptExportedValue(const TAttemptColumn& column, const TAttemptRecord& record)
{
    if (column.exportValue != nullptr) {
        return column.exportValue(record);
    }
    return column.get != nullptr ? column.get(record) : TAttemptValue();
}

nlohmann::ordered_json AttemptExportValue(const TAttemptColumn& column,
                                          const TAttemptRecord& record)
{
    return AttemptValueJson(AttemptExportedValue(column, record));
}

void AppendCsvValue(std::string* line, const TAttemptValue& value, int decimals)
{
    if (const auto* text = std::get_if<std::string>(&value)) {
        AppendCsvField(line, *text);
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        char digits[24];
        const auto [end, error] = std::to_chars(digits, digits + sizeof digits, *integer);
        line->append(digits, end);
    } else if (const auto* real = std::get_if<double>(&value)) {
        if (decimals >= 0) {
            char text[64];
            const int length = std::snprintf(text, sizeof text, "%.*f", decimals, *real);
            line->append(text, static_cast<std::size_t>(std::clamp(length, 0, 63)));
        } else {
            *line += FormatJson(nlohmann::ordered_json(*real));
        }
    }
}

namespace {

int CountExported()
{
    int count = 0;
    for (const TAttemptColumn& column : ATTEMPT_LOG_COLUMNS) {
        count += column.exported && !column.signedOnly ? 1 : 0;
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
    return column.bound;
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

// What a write of an existing row sets besides its values: the revision.
std::string WriteMarks()
{
    return JoinColumns(
        ", ", [](const TAttemptColumn& c) { return !Bound(c) && c.onWrite != nullptr; },
        [](const TAttemptColumn& c) { return std::string(c.onWrite); });
}

// The bound columns, then the key as the last parameter.
std::string UpdateSql()
{
    return "UPDATE attempts SET " +
           JoinColumns(", ", Bound,
                       [](const TAttemptColumn& c) {
                           return c.onWrite != nullptr ? std::string(c.onWrite) : Name(c) + "=?";
                       }) +
           ", " + WriteMarks() + " WHERE id=?";
}

// Made after the missing columns are added: an earlier log lacks them.
const char* const WAITING_INDEX_SQL =
    "CREATE INDEX IF NOT EXISTS attempts_waiting ON attempts(id)"
    " WHERE confirmed_revision IS NOT revision;";
const char* const WAITING_CLAUSE = "confirmed_revision IS NOT revision";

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
                BindValue(statement_, index++, column.get(record));
            }
        }
        return index;
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

// The exports' fixed decimals, by member name.
TJsonDecimals ExportDecimals()
{
    TJsonDecimals decimals;
    for (const TAttemptColumn& column : ATTEMPT_LOG_COLUMNS) {
        if (column.decimals >= 0) {
            decimals[column.name] = column.decimals;
        }
    }
    return decimals;
}

// A row selected with every column (MakeSelectList) as a record.
void ReadRecord(sqlite3_stmt* statement, TAttemptRecord* record)
{
    for (int c = 0; c < ATTEMPT_LOG_COLUMN_COUNT; ++c) {
        const TAttemptColumn& column = ATTEMPT_LOG_COLUMNS[c];
        if (column.set != nullptr) {
            column.set(record, ColumnValue(statement, c, column.kind));
        }
    }
}

}  // namespace

const int STATION_LOG_COLUMN_COUNT = CountExported();

std::string NewAttemptUuid()
{
    // 122 random bits; the version (4) and the variant (10xx) fixed.
    std::random_device source;
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const unsigned int word = source();
        for (std::size_t k = 0; k < 4; ++k) {
            bytes[i + k] = static_cast<unsigned char>((word >> (8 * k)) & 0xFF);
        }
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string uuid;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        uuid += (i == 4 || i == 6 || i == 8 || i == 10) ? std::string("-") + hex : hex;
    }
    return uuid;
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
const char* const LOG_ADVICE = "give the log a file in a folder that exists and that you can "
                               "write to";

// Why the log at `path` failed, for a person: the file, what went wrong and
// what to do.
TProblem LogProblem(const std::string& path, const std::string& what)
{
    return TProblem(path + ": " + what, {}, LOG_ADVICE);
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

TDone TStationLog::Open(const std::string& path)
{
    // SQLite takes the UTF-8 name as it is; the folder must be the same one.
    const std::filesystem::path folder = PathFromUtf8(path).parent_path();
    std::error_code made;
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, made);
    }
    if (made) {
        return LogProblem(path, "its folder cannot be made (" + made.message() + ")");
    }
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        return LogProblem(path, std::string("cannot be opened (") +
                                    (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory") +
                                    ")");
    }
    // SQLite opens a file it may not write for reading without a word, and
    // a full disk shows only at the first commit: this check and one real
    // write below, so that nothing is upgraded on a log that cannot take its
    // record.
    if (sqlite3_db_readonly(db_, "main") == 1) {
        return LogProblem(path, "cannot be written (a read-only file or file system)");
    }
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
    // WAL: readers never block the writer and a killed writer leaves the
    // committed transactions; FULL syncs each commit, a handful a device.
    if (!Execute("PRAGMA journal_mode=WAL;") || !Execute("PRAGMA synchronous=FULL;") ||
        !Execute(CreateSql().c_str()) || !AddMissingColumns() || !Execute(WAITING_INDEX_SQL) ||
        !GiveUuids()) {
        return LogProblem(path, "is not a station log that can be written (" + error_ + ")");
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
        return LogProblem(path, "cannot be written (" + failed + ")");
    }
    return {};
}

bool TStationLog::Open(const std::string& path, std::string* why)
{
    const TDone opened = Open(path);
    if (!opened) {
        *why = opened.Problem().Text() + "; " + opened.Problem().advice;
    }
    return static_cast<bool>(opened);
}

TDone TStationLog::OpenForReading(const std::string& path)
{
    std::error_code unknown;
    if (!std::filesystem::exists(PathFromUtf8(path), unknown) && !unknown) {
        return TProblem(path + ": no such file", {},
                        "a station makes its log there on its first run");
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
            return {};
        }
        const int code = sqlite3_errcode(db_);
        if (code == SQLITE_ERROR || code == SQLITE_NOTADB) {
            // Read, and not a station log: the other way will not read it either.
            return TProblem(path + ": not a station log (" + sqlite3_errmsg(db_) + ")");
        }
    }
    return TProblem(path + ": cannot be read (" +
                    (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory") + ")");
}

template <typename TBind>
bool TStationLog::Write(const char* sql, TBind bind)
{
    TStatement statement(db_, sql);
    if (statement) {
        bind(statement);
        if (sqlite3_step(statement.get()) == SQLITE_DONE) {
            return true;
        }
    }
    error_ = sqlite3_errmsg(db_);
    return false;
}

TDone TStationLog::Begin(TAttemptRecord* record)
{
    if (record->uuid.empty()) {
        record->uuid = NewAttemptUuid();
    }
    if (!Write(InsertSql().c_str(), [&](TStatement& insert) { insert.Record(*record); })) {
        return TProblem(error_);
    }
    record->id = sqlite3_last_insert_rowid(db_);
    return {};
}

TDone TStationLog::Finish(const TAttemptRecord& record)
{
    if (!Write(UpdateSql().c_str(),
               [&](TStatement& update) { update.Int(update.Record(record), record.id); })) {
        return TProblem(error_);
    }
    return {};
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
    const std::string sql =
        "UPDATE attempts SET failed_step=?, " + WriteMarks() + " WHERE id=? AND result='running'";
    return Write(sql.c_str(), [&](TStatement& update) {
        update.Text(1, step);
        update.Int(2, id);
    });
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
        const std::string sql = "UPDATE attempts SET result='cut off', " + WriteMarks() +
                                " WHERE id=? AND result='running'";
        if (!Write(sql.c_str(), [&](TStatement& mark) { mark.Int(1, id); })) {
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

bool TStationLog::ReleasesWritten(const std::string& serial, std::vector<std::string>* releases)
{
    releases->clear();
    if (serial.empty()) {
        return true;
    }
    // By the serial index; an earlier log opened for reading may lack the column.
    if (!HasColumn("image_release")) {
        return true;
    }
    TStatement query(db_,
                     "SELECT DISTINCT image_release FROM attempts WHERE serial=? AND "
                     "result='success' AND image_release IS NOT NULL");
    if (!query) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    query.Text(1, serial);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(query.get())) == SQLITE_ROW) {
        releases->push_back(ColumnText(query.get(), 0));
    }
    if (step != SQLITE_DONE) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

TDone TStationLog::QueryEach(const TLogFilter& filter,
                             const std::function<bool(const TAttemptRecord&)>& each)
{
    // The filters are fixed clauses whose values are bound; "?1 = ''" turns
    // an empty one off. A date bound compares the start time's prefix, so
    // "2026-12-14" covers that whole day. The whole log walks
    // attempts_started, whose entries are in (started_utc, id) order.
    const bool latest = filter.latest > 0;
    std::string sql = "SELECT " + selectList_ +
                      " FROM attempts WHERE (?1 = '' OR serial = ?1)"
                      " AND (?2 = '' OR started_utc >= ?2)"
                      " AND (?3 = '' OR substr(started_utc, 1, length(?3)) <= ?3)";
    if (filter.signedOnly) {
        // A log older than the signing columns holds no signed row.
        sql += HasColumn("image_key_id") ? " AND image_key_id IS NOT NULL" : " AND 0";
    }
    sql += latest ? " ORDER BY started_utc DESC, id DESC LIMIT ?4" : " ORDER BY started_utc, id";
    TStatement query(db_, sql.c_str());
    if (!query) {
        return TProblem(sqlite3_errmsg(db_));
    }
    query.Text(1, filter.serial);
    query.Text(2, filter.since);
    query.Text(3, filter.until);
    if (latest) {
        query.Int(4, filter.latest);
    }
    std::vector<TAttemptRecord> newestFirst;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(query.get())) == SQLITE_ROW) {
        TAttemptRecord r;
        ReadRecord(query.get(), &r);
        if (latest) {
            newestFirst.push_back(std::move(r));
        } else if (!each(r)) {
            return {};
        }
    }
    if (step != SQLITE_DONE) {
        return TProblem(sqlite3_errmsg(db_));
    }
    for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) {
        if (!each(*it)) {
            break;
        }
    }
    return {};
}

TResult<bool> TStationLog::AnySigned(const TLogFilter& filter)
{
    TLogFilter signedOnly = filter;
    signedOnly.signedOnly = true;
    signedOnly.latest = 1;
    bool found = false;
    if (TDone read = QueryEach(signedOnly, [&found](const TAttemptRecord&) { return found = true; });
        !read) {
        return read.Problem();
    }
    return found;
}

TDone TStationLog::Query(const TLogFilter& filter, std::vector<TAttemptRecord>* records)
{
    std::vector<TAttemptRecord> found;
    const TDone read = QueryEach(filter, [&found](const TAttemptRecord& r) {
        found.push_back(r);
        return true;
    });
    if (read) {
        *records = std::move(found);
    }
    return read;
}

template <typename TBody>
bool TStationLog::InTransaction(TBody body)
{
    if (!Execute("BEGIN IMMEDIATE;")) {
        return false;
    }
    if (!body()) {
        const std::string failed = error_;
        Execute("ROLLBACK;");
        error_ = failed;
        return false;
    }
    return Execute("COMMIT;");
}

bool TStationLog::GiveUuids()
{
    std::vector<std::int64_t> missing;
    {
        TStatement find(db_, "SELECT id FROM attempts WHERE uuid IS NULL");
        if (!find) {
            error_ = sqlite3_errmsg(db_);
            return false;
        }
        while (sqlite3_step(find.get()) == SQLITE_ROW) {
            missing.push_back(sqlite3_column_int64(find.get(), 0));
        }
    }
    if (missing.empty()) {
        return true;
    }
    return InTransaction([&] {
        for (const std::int64_t id : missing) {
            if (!GiveUuid(id)) {
                return false;
            }
        }
        return true;
    });
}

bool TStationLog::GiveUuid(std::int64_t id)
{
    // Another station sharing the file may give it first: its UUID stays.
    return Write("UPDATE attempts SET uuid=? WHERE id=? AND uuid IS NULL", [&](TStatement& give) {
        give.Text(1, NewAttemptUuid());
        give.Int(2, id);
    });
}

bool TStationLog::Waiting(std::int64_t afterId, int limit, std::vector<TWaitingAttempt>* rows)
{
    rows->clear();
    const std::string sql = "SELECT " + selectList_ + ", revision FROM attempts WHERE " +
                            WAITING_CLAUSE + " AND id > ? ORDER BY id LIMIT ?";
    {
        TStatement query(db_, sql.c_str());
        if (!query) {
            error_ = sqlite3_errmsg(db_);
            return false;
        }
        query.Int(1, afterId);
        query.Int(2, limit);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(query.get())) == SQLITE_ROW) {
            TWaitingAttempt row;
            ReadRecord(query.get(), &row.record);
            row.revision = sqlite3_column_int64(query.get(), ATTEMPT_LOG_COLUMN_COUNT);
            rows->push_back(std::move(row));
        }
        if (step != SQLITE_DONE) {
            error_ = sqlite3_errmsg(db_);
            return false;
        }
    }
    // A row that an earlier program wrote into this file after it was opened
    // has no UUID yet: it gets one now, the first to give it winning.
    for (TWaitingAttempt& row : *rows) {
        if (!row.record.uuid.empty()) {
            continue;
        }
        if (!GiveUuid(row.record.id)) {
            return false;
        }
        TStatement read(db_, "SELECT uuid FROM attempts WHERE id=?");
        if (!read) {
            error_ = sqlite3_errmsg(db_);
            return false;
        }
        read.Int(1, row.record.id);
        if (sqlite3_step(read.get()) != SQLITE_ROW) {
            error_ = sqlite3_errmsg(db_);
            return false;
        }
        row.record.uuid = ColumnText(read.get(), 0);
    }
    return true;
}

bool TStationLog::Confirm(const std::vector<std::pair<std::int64_t, std::int64_t>>& confirmed)
{
    if (confirmed.empty()) {
        return true;
    }
    return InTransaction([&] {
        for (const auto& [id, revision] : confirmed) {
            // Not a write of the row: its revision stays.
            const bool confirmedOne =
                Write("UPDATE attempts SET confirmed_revision=?1 WHERE id=?2 AND revision=?1",
                      [&](TStatement& confirm) {
                          confirm.Int(1, revision);
                          confirm.Int(2, id);
                      });
            if (!confirmedOne) {
                return false;
            }
        }
        return true;
    });
}

std::int64_t TStationLog::CountWaiting()
{
    const std::string sql = std::string("SELECT count(*) FROM attempts WHERE ") + WAITING_CLAUSE;
    TStatement count(db_, sql.c_str());
    if (!count || sqlite3_step(count.get()) != SQLITE_ROW) {
        error_ = sqlite3_errmsg(db_);
        return -1;
    }
    return sqlite3_column_int64(count.get(), 0);
}

void AppendCsvField(std::string* line, const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        *line += text;
        return;
    }
    *line += '"';
    for (const char c : text) {
        *line += c;
        if (c == '"') {
            *line += '"';
        }
    }
    *line += '"';
}

std::string StationLogCsvField(const std::string& text)
{
    std::string field;
    AppendCsvField(&field, text);
    return field;
}

bool AttemptIsSigned(const TAttemptRecord& record)
{
    return !record.imageKeyId.empty();
}

nlohmann::ordered_json StationLogObject(const TAttemptRecord& record, bool signingMembers)
{
    const bool signing = signingMembers || AttemptIsSigned(record);
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // Room for every member, and the central record's two more, so that an
    // export of millions of rows does not grow each object step by step.
    object.get_ref<nlohmann::ordered_json::object_t&>().reserve(
        static_cast<std::size_t>(STATION_LOG_COLUMN_COUNT) + 2);
    for (const TAttemptColumn& column : ATTEMPT_LOG_COLUMNS) {
        if (column.exported && (signing || !column.signedOnly)) {
            object[column.name] = AttemptExportValue(column, record);
        }
    }
    return object;
}

std::string AttemptCsvHeader(const nlohmann::ordered_json& object)
{
    std::string header;
    for (const auto& member : object.items()) {
        header += (header.empty() ? "" : ",") + member.key();
    }
    return header + "\r\n";
}

std::string AttemptJsonLine(const nlohmann::ordered_json& object)
{
    static const TJsonDecimals decimals = ExportDecimals();
    return FormatJson(object, decimals) + "\n";
}

std::string StationLogCsvHeader(bool signingMembers)
{
    return AttemptCsvHeader(StationLogObject(TAttemptRecord{}, signingMembers));
}

std::string StationLogCsvLine(const TAttemptRecord& record, bool signingMembers)
{
    std::string line;
    AppendStationLogCsvFields(&line, record, signingMembers);
    line += "\r\n";
    return line;
}

void AppendStationLogCsvFields(std::string* line, const TAttemptRecord& record,
                               bool signingMembers)
{
    // The members StationLogObject gives, in its order, with its values.
    const bool signing = signingMembers || AttemptIsSigned(record);
    bool first = true;
    for (const TAttemptColumn& column : ATTEMPT_LOG_COLUMNS) {
        if (column.exported && (signing || !column.signedOnly)) {
            if (!first) {
                *line += ',';
            }
            AppendCsvValue(line, AttemptExportedValue(column, record), column.decimals);
            first = false;
        }
    }
}

std::string StationLogJsonLine(const TAttemptRecord& record)
{
    return AttemptJsonLine(StationLogObject(record));
}
