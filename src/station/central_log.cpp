#include "station/central_log.h"

#include "station/central_platform.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <variant>

const int CENTRAL_SCHEMA_VERSION = 5;

namespace {

using TSteady = std::chrono::steady_clock;

// How often a wait on the server looks whether another thread gave it up.
constexpr std::chrono::milliseconds GIVE_UP_LOOK{50};
// How long connecting waits when the string names no connect_timeout.
constexpr int CONNECT_SECONDS = 10;
// How long the ping after a failed login waits, whatever the string says.
const char* const PING_SECONDS = "2";

// The attempts table (station/central_attempt.h), in the order of every
// statement's values.
std::size_t ColumnCount()
{
    return CentralColumns().size();
}

std::string ColumnList()
{
    return CentralColumnList();
}

// The migrations in order. Each is applied once and never changed after
// it has shipped; a later one only adds (a table, a column, an index).
struct TMigration {
    int version;
    const char* description;
    std::string sql;
};

std::vector<TMigration> Migrations()
{
    std::string create = "CREATE TABLE attempts (";
    bool first = true;
    // The table as it first shipped; a later column comes with its migration.
    std::string signing;
    for (const TCentralColumn& column : CentralColumns()) {
        if (column.version == 3) {
            signing += std::string("ALTER TABLE attempts ADD COLUMN ") + column.name + " " +
                       column.type + ";";
        }
        if (column.version != 1) {
            continue;
        }
        create += std::string(first ? "" : ", ") + column.name + " " + column.type;
        first = false;
    }
    create +=
        ");"
        "CREATE INDEX attempts_started ON attempts (started_utc);"
        "CREATE INDEX attempts_serial ON attempts (serial, image_sha256, result);";
    // When the server stored each row last, by its own clock: a station
    // asks for what changed since it last looked.
    const std::string received =
        "ALTER TABLE attempts ADD COLUMN received_utc timestamptz NOT NULL DEFAULT now();"
        "CREATE INDEX attempts_received ON attempts (received_utc);";
    // One station's rows without a pass over the whole record (--station);
    // a whole read walks attempts_started, a serial's question
    // attempts_serial.
    const std::string station =
        "CREATE INDEX attempts_station ON attempts (station_name, started_utc);";
    // The site's page counts the devices that ended in the last hour, and
    // the attempts still running.
    const std::string ended =
        "CREATE INDEX IF NOT EXISTS attempts_ended ON attempts (ended_utc);"
        "CREATE INDEX IF NOT EXISTS attempts_running ON attempts (started_utc)"
        " WHERE result = 'running';";
    return {{1, "attempts", create},
            {2, "attempts received_utc", received},
            {3, "attempts image release",
             signing + "CREATE INDEX attempts_signed ON attempts (started_utc)"
                       " WHERE image_key_id IS NOT NULL;"},
            {4, "attempts station index", station},
            {5, "attempts ended_utc and running indexes", ended}};
}

// Every station starting at once takes this lock before it looks at the
// schema, so one makes it and the others find it made.
const char* const SCHEMA_LOCK = "SELECT pg_advisory_xact_lock(4919251561)";

const char* const UPSERT_NAME = "korvat_upsert";

std::string UpsertSql()
{
    const std::vector<TCentralColumn>& columns = CentralColumns();
    std::string values;
    std::string updates;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        values += (i > 0 ? ", $" : "$") + std::to_string(i + 1);
        // Not the key, the first column: it is what conflicts.
        if (i > 0) {
            updates += std::string(i > 1 ? ", " : "") + columns[i].name + " = EXCLUDED." +
                       columns[i].name;
        }
    }
    // A late copy of a start row leaves an ended row as it is.
    return "INSERT INTO attempts (" + ColumnList() + ") VALUES (" + values +
           ") ON CONFLICT (id) DO UPDATE SET " + updates + ", received_utc = now()" +
           " WHERE attempts.ended_utc IS NULL OR EXCLUDED.ended_utc IS NOT NULL";
}

// The length of the valid UTF-8 sequence at `text[i]`, or 0 (a NUL, which
// text cannot hold either, counts as invalid).
std::size_t Utf8Length(const std::string& text, std::size_t i)
{
    const auto at = [&](std::size_t k) {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
    };
    const unsigned char b = at(i);
    const auto cont = [&](std::size_t k, unsigned char low, unsigned char high) {
        return at(k) >= low && at(k) <= high;
    };
    if (b >= 0x01 && b <= 0x7F) {
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        return cont(i + 1, 0x80, 0xBF) ? 2 : 0;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        const unsigned char low = b == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = b == 0xED ? 0x9F : 0xBF;
        return cont(i + 1, low, high) && cont(i + 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const unsigned char low = b == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = b == 0xF4 ? 0x8F : 0xBF;
        return cont(i + 1, low, high) && cont(i + 2, 0x80, 0xBF) && cont(i + 3, 0x80, 0xBF) ? 4
                                                                                          : 0;
    }
    return 0;
}

// `text` as PostgreSQL's text takes it: unchanged when it is UTF-8, else
// each stray byte as \xHH.
std::string StorableText(const std::string& text)
{
    std::string stored;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8Length(text, i);
        if (length > 0) {
            stored.append(text, i, length);
            i += length;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X",
                          static_cast<unsigned char>(text[i]));
            stored += escaped;
            ++i;
        }
    }
    return stored;
}

// A parameter's text; an empty optional is NULL.
using TValue = std::optional<std::string>;

// A stored value as a text parameter: a real to its last bit, a text made
// storable.
TValue Parameter(const TAttemptValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value)) {
        return StorableText(*text);
    }
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        return std::to_string(*integer);
    }
    if (const auto* real = std::get_if<double>(&value)) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%.17g", *real);
        return std::string(digits);
    }
    return std::nullopt;
}

// A row's values in the table's order, as text parameters.
std::vector<TValue> Values(const TCentralAttempt& a)
{
    std::vector<TValue> values;
    for (const TCentralColumn& column : CentralColumns()) {
        values.push_back(Parameter(column.get(a)));
    }
    return values;
}

// Field `column` of row `row` as a value of `kind`: the server sends every
// value as text.
TAttemptValue Field(const PGresult* result, int row, int column, TAttemptValueKind kind)
{
    if (PQgetisnull(result, row, column)) {
        return {};
    }
    const char* text = PQgetvalue(result, row, column);
    switch (kind) {
    case TAttemptValueKind::TEXT:
        return std::string(text);
    case TAttemptValueKind::INTEGER:
        return static_cast<std::int64_t>(std::strtoll(text, nullptr, 10));
    case TAttemptValueKind::REAL:
        return std::strtod(text, nullptr);
    }
    return {};
}

// Row `row` of a result selected with ColumnList().
TCentralAttempt FromResult(const PGresult* result, int row)
{
    TCentralAttempt a;
    int c = 0;
    for (const TCentralColumn& column : CentralColumns()) {
        column.set(&a, Field(result, row, c++, column.kind));
    }
    return a;
}

// The parameters' texts as libpq takes them (NULL for an empty optional).
std::vector<const char*> Parameters(const std::vector<TValue>& values)
{
    std::vector<const char*> params;
    for (const TValue& value : values) {
        params.push_back(value ? value->c_str() : nullptr);
    }
    return params;
}

bool Failed(const PGresult* result)
{
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE;
}

// The connection's value of `keyword` (from the string, the environment
// or libpq's default); empty when it has none.
std::string OptionOf(pg_conn* conn, const char* keyword)
{
    std::string value;
    PQconninfoOption* options = PQconninfo(conn);
    for (const PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
        if (std::strcmp(o->keyword, keyword) == 0 && o->val != nullptr) {
            value = o->val;
        }
    }
    PQconninfoFree(options);
    return value;
}

// Whether the connection insists on TLS, so that a server reached without
// it is one that TLS (its certificate, its host name, or no TLS at all)
// refused, not one that is down.
bool InsistsOnTls(pg_conn* conn)
{
    const std::string mode = OptionOf(conn, "sslmode");
    return mode == "require" || mode == "verify-ca" || mode == "verify-full";
}

// The connection's connect_timeout in seconds, as libpq's own blocking
// calls take it (at least 2); the default when it names none, or 0 (which
// would wait for ever).
int ConnectSeconds(pg_conn* conn)
{
    const int seconds = std::atoi(OptionOf(conn, "connect_timeout").c_str());
    return seconds <= 0 ? CONNECT_SECONDS : std::max(2, seconds);
}

TSteady::duration Seconds(double seconds)
{
    return std::chrono::duration_cast<TSteady::duration>(std::chrono::duration<double>(seconds));
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.pop_back();
    }
    return text;
}

// Every `secret` in `text` replaced by ***.
std::string Scrubbed(std::string text, const std::vector<std::string>& secrets)
{
    for (const std::string& secret : secrets) {
        for (std::size_t at = text.find(secret); !secret.empty() && at != std::string::npos;
             at = text.find(secret, at)) {
            text.replace(at, secret.size(), "***");
        }
    }
    return text;
}

// libpq's word on a connection string it cannot read, which quotes pieces
// of it. Where the password lies in a string that cannot be read is not
// known, so a quoted piece is kept only when it is a plain word that does
// not occur where a password could be (after "password", or anywhere in a
// URI); any other becomes "...".
std::string UnreadableConninfoMessage(const std::string& message, const std::string& conninfo)
{
    std::string lower = conninfo;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string secretPart;
    if (lower.find("://") != std::string::npos) {
        secretPart = conninfo;
    } else if (const std::size_t at = lower.find("password"); at != std::string::npos) {
        secretPart = conninfo.substr(at + std::strlen("password"));
    }
    std::string out;
    for (std::size_t i = 0; i < message.size();) {
        const std::size_t open = message.find('"', i);
        const std::size_t close =
            open == std::string::npos ? std::string::npos : message.find('"', open + 1);
        if (close == std::string::npos) {
            out += message.substr(i);
            break;
        }
        const std::string piece = message.substr(open + 1, close - open - 1);
        bool word = !piece.empty() && piece.size() <= 64;
        for (const char c : piece) {
            word = word && (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_');
        }
        const bool punctuation =
            piece.size() == 1 && std::ispunct(static_cast<unsigned char>(piece[0])) != 0;
        const bool shown = punctuation || (word && secretPart.find(piece) == std::string::npos);
        out += message.substr(i, open - i) + "\"" + (shown ? piece : "...") + "\"";
        i = close + 1;
    }
    return Trimmed(out);
}

bool NeedsQuotes(const std::string& value)
{
    if (value.empty()) {
        return true;
    }
    for (const char c : value) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0 || c == '\'' || c == '\\') {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string RedactedConninfo(const std::string& conninfo)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    PQfreemem(error);
    if (options == nullptr) {
        return "(a connection string that cannot be read)";
    }
    std::string shown;
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (o->val == nullptr) {
            continue;
        }
        std::string value = std::strcmp(o->keyword, "password") == 0 ? "***" : o->val;
        if (NeedsQuotes(value)) {
            std::string quoted = "'";
            for (const char c : value) {
                quoted += (c == '\'' || c == '\\') ? std::string("\\") + c : std::string(1, c);
            }
            value = quoted + "'";
        }
        shown += (shown.empty() ? "" : " ") + std::string(o->keyword) + "=" + value;
    }
    PQconninfoFree(options);
    return shown;
}

void TCentralLog::TFinish::operator()(pg_conn* conn) const
{
    PQfinish(conn);
}

TCentralLog::~TCentralLog() = default;

TDone TCentralLog::Connect(const std::string& conninfo)
{
    if (TDone read = Configure(conninfo); !read) {
        return read;
    }
    return Reconnect();
}

TDone TCentralLog::Configure(const std::string& conninfo)
{
    conn_.reset();
    prepared_ = false;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (options == nullptr) {
        const std::string why = error != nullptr ? error : "out of memory";
        PQfreemem(error);
        return CentralProblem(TCentralFault::CONFIGURATION,
                              "the central record's connection string cannot be read",
                              UnreadableConninfoMessage(why, conninfo));
    }
    secrets_.clear();
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr) {
            secrets_.push_back(o->val);
        }
    }
    PQconninfoFree(options);
    if (const char* password = std::getenv("PGPASSWORD")) {
        secrets_.push_back(password);
    }
    conninfo_ = conninfo;
    return {};
}

void TCentralLog::TClear::operator()(pg_result* result) const
{
    PQclear(result);
}

void TCentralLog::GiveUpAt(std::chrono::steady_clock::time_point deadline)
{
    giveUpAt_.store(deadline.time_since_epoch().count());
}

std::chrono::steady_clock::time_point TCentralLog::GiveUpTime() const
{
    return TSteady::time_point(TSteady::duration(giveUpAt_.load()));
}

bool TCentralLog::WaitForSocket(bool write, std::chrono::steady_clock::time_point deadline) const
{
    const int socket = PQsocket(conn_.get());
    if (socket < 0) {
        return true;  // nothing to wait on: libpq says what went wrong
    }
    for (;;) {
        const TSteady::time_point now = TSteady::now();
        const TSteady::time_point end = std::min(deadline, GiveUpTime());
        if (now >= end) {
            return false;
        }
        // In slices, so that a GiveUpAt() from another thread is seen soon.
        const auto slice = std::min<TSteady::duration>(end - now, GIVE_UP_LOOK);
        const int milliseconds = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(slice).count());
        if (WaitOnSocket(socket, write, milliseconds) == TSocketWait::READY) {
            return true;
        }
    }
}

void TCentralLog::Lose(const std::string& why)
{
    lost_ = why;
    conn_.reset();
    prepared_ = false;
}

TDone TCentralLog::Reconnect()
{
    conn_.reset();
    prepared_ = false;
    lost_.clear();
    if (conninfo_.empty()) {
        return CentralProblem(TCentralFault::CONFIGURATION, "the central record is not configured");
    }
    // Before dbname, which holds the connection string: what it names wins.
    // Keepalives and a bound on unacknowledged data, so that a peer that
    // vanishes is noticed (on Windows libpq sets the keepalives' idle time
    // and interval through SIO_KEEPALIVE_VALS and has no count or
    // tcp_user_timeout: there the statements' own bound notices it); the
    // encoding after it, since every value sent is UTF-8. The ping's own
    // short bound comes last, so it wins.
    const char* const keys[] = {"connect_timeout",  "keepalives_idle",  "keepalives_interval",
                                "keepalives_count", "tcp_user_timeout", "application_name",
                                "dbname",           "client_encoding",  "connect_timeout",
                                nullptr};
    const char* const values[] = {"10",    "30",           "10",    "3",          "30000",
                                  "korvat-flash", conninfo_.c_str(), "UTF8", PING_SECONDS,
                                  nullptr};
    const int pingAt = 8;
    // Without blocking, so that the wait is ours to bound: libpq's own
    // connect_timeout bounds each host's wait, not a server that takes the
    // connection and never answers.
    const char* connectKeys[pingAt + 1];
    std::copy(keys, keys + pingAt, connectKeys);
    connectKeys[pingAt] = nullptr;
    conn_.reset(PQconnectStartParams(connectKeys, values, 1));
    if (conn_ == nullptr) {
        return Problem(TCentralFault::UNREACHABLE, "out of memory");
    }
    const int seconds = ConnectSeconds(conn_.get());
    const TSteady::time_point deadline = TSteady::now() + std::chrono::seconds(seconds);
    PostgresPollingStatusType polled =
        PQstatus(conn_.get()) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    while (polled != PGRES_POLLING_OK && polled != PGRES_POLLING_FAILED) {
        if (!WaitForSocket(polled == PGRES_POLLING_WRITING, deadline)) {
            conn_.reset();
            return Problem(TCentralFault::UNREACHABLE,
                           TSteady::now() >= GiveUpTime()
                               ? "connecting was given up"
                               : "no answer within " + std::to_string(seconds) + " s");
        }
        polled = PQconnectPoll(conn_.get());
    }
    if (polled == PGRES_POLLING_OK && PQsetnonblocking(conn_.get(), 1) == 0) {
        return {};
    }
    // The server's error during the login carries no code libpq shows, so
    // the kind comes from what the login did: a server that asked for a
    // password, or that answers a ping, is there and refused us. (A server
    // out of connection slots answers a ping too, so it counts as refusing.)
    auto fault = TCentralFault::UNREACHABLE;
    std::string advice;
    if (PQconnectionNeedsPassword(conn_.get())) {
        fault = TCentralFault::CONFIGURATION;
        advice = std::string(" (the server wants a password: give it in ") +
                 DefaultPasswordFile() + " or the file PGPASSFILE names)";
    } else if (PQconnectionUsedPassword(conn_.get())) {
        fault = TCentralFault::CONFIGURATION;
    } else {
        PGPing ping = PQpingParams(keys, values, 1);
        if (ping == PQPING_NO_RESPONSE && InsistsOnTls(conn_.get())) {
            // Asked again without TLS, as a login no server would take and
            // with a password that is not the station's, so that nothing
            // of its login crosses the network in the clear.
            const char* const plainKeys[] = {"connect_timeout", "dbname",     "connect_timeout",
                                             "sslmode",         "gssencmode", "user",
                                             "password",        nullptr};
            const char* const plainValues[] = {"10",      conninfo_.c_str(), PING_SECONDS,
                                               "disable", "disable",         "korvat_tls_probe",
                                               "-",       nullptr};
            ping = PQpingParams(plainKeys, plainValues, 1);
        }
        if (ping == PQPING_OK || ping == PQPING_NO_ATTEMPT) {
            fault = TCentralFault::CONFIGURATION;
        }
    }
    const std::string why = Trimmed(PQerrorMessage(conn_.get())) + advice;
    conn_.reset();
    return Problem(fault, why);
}

namespace {

// What to do about a failed statement, from its SQLSTATE.
TCentralFault FaultOf(const PGresult* result, pg_conn* conn)
{
    const char* code = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string state = code != nullptr ? code : "";
    if (PQstatus(conn) != CONNECTION_OK || state.empty()) {
        return TCentralFault::UNREACHABLE;
    }
    // 08: connection, 57P: the server stopping or starting, 53: out of
    // resources (too many connections), 40: a conflict with another writer.
    for (const char* retry : {"08", "57P", "53", "40"}) {
        if (state.rfind(retry, 0) == 0) {
            return TCentralFault::UNREACHABLE;
        }
    }
    // 28: authorization, 42501: insufficient privilege; no such database,
    // schema or table: the string names the wrong database.
    if (state.rfind("28", 0) == 0 || state == "42501" || state == "3D000" || state == "3F000" ||
        state == "42P01") {
        return TCentralFault::CONFIGURATION;
    }
    return TCentralFault::REJECTED;
}

}  // namespace

TCentralLog::TQueryResult TCentralLog::Query(const std::string& sql)
{
    return Await(conn_ != nullptr && PQsendQuery(conn_.get(), sql.c_str()) == 1);
}

TCentralLog::TQueryResult TCentralLog::Query(const std::string& sql, const TValues& values)
{
    const std::vector<const char*> params = Parameters(values);
    return Await(conn_ != nullptr &&
                 PQsendQueryParams(conn_.get(), sql.c_str(), static_cast<int>(params.size()),
                                   nullptr, params.data(), nullptr, nullptr, 0) == 1);
}

TCentralLog::TQueryResult TCentralLog::QueryPrepared(const char* name, const TValues& values)
{
    const std::vector<const char*> params = Parameters(values);
    return Await(conn_ != nullptr &&
                 PQsendQueryPrepared(conn_.get(), name, static_cast<int>(params.size()),
                                     params.data(), nullptr, nullptr, 0) == 1);
}

TCentralLog::TQueryResult TCentralLog::PrepareQuery(const char* name, const std::string& sql,
                                                    int count)
{
    return Await(conn_ != nullptr &&
                 PQsendPrepare(conn_.get(), name, sql.c_str(), count, nullptr) == 1);
}

TCentralLog::TQueryResult TCentralLog::Stream(const std::string& sql, const TValues& values,
                                              const TRowSink& each)
{
    const std::vector<const char*> params = Parameters(values);
    const bool sent = conn_ != nullptr &&
                      PQsendQueryParams(conn_.get(), sql.c_str(), static_cast<int>(params.size()),
                                        nullptr, params.data(), nullptr, nullptr, 0) == 1;
    // Each row as its own result, so that no more than one is ever held.
    return Await(sent && PQsetSingleRowMode(conn_.get()) == 1, &each);
}

TCentralLog::TQueryResult TCentralLog::Await(bool sent, const TRowSink* each)
{
    if (conn_ == nullptr) {
        return nullptr;  // lost before; lost_ says why
    }
    lost_.clear();
    if (!sent) {
        return nullptr;  // PQerrorMessage says why
    }
    TSteady::time_point deadline = TSteady::now() + Seconds(CENTRAL_ANSWER_SECONDS);
    const auto giveUp = [&] {
        Lose(TSteady::now() >= GiveUpTime()
                 ? std::string("the wait for its answer was given up")
                 : "no answer within " +
                       std::to_string(static_cast<int>(CENTRAL_ANSWER_SECONDS)) + " s");
        return nullptr;
    };
    // What did not fit in the socket's buffer goes first.
    for (int flushed = PQflush(conn_.get()); flushed != 0; flushed = PQflush(conn_.get())) {
        if (flushed < 0) {
            return nullptr;
        }
        if (!WaitForSocket(true, deadline)) {
            return giveUp();
        }
    }
    TQueryResult kept;
    for (;;) {
        while (PQisBusy(conn_.get()) == 1) {
            if (!WaitForSocket(false, deadline)) {
                return giveUp();
            }
            if (PQconsumeInput(conn_.get()) == 0) {
                break;  // the connection is lost: the next result says so
            }
        }
        TQueryResult next(PQgetResult(conn_.get()));
        if (next == nullptr) {
            return kept;
        }
        if (each != nullptr && PQresultStatus(next.get()) == PGRES_SINGLE_TUPLE) {
            if (!(*each)(next.get())) {
                // The reader wants no more: the rest is not worth the wait.
                Lose("the reader stopped");
                return nullptr;
            }
            // A long read is bounded row by row, not as a whole.
            deadline = TSteady::now() + Seconds(CENTRAL_ANSWER_SECONDS);
            continue;
        }
        if (kept == nullptr || !Failed(kept.get())) {
            kept = std::move(next);
        }
    }
}

TDone TCentralLog::Exec(const char* sql)
{
    const TQueryResult result = Query(sql);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        return Failure(result.get());
    }
    return {};
}

TProblem TCentralLog::Failure(const PGresult* result) const
{
    if (!lost_.empty()) {
        return Problem(TCentralFault::UNREACHABLE, lost_);
    }
    return Problem(FaultOf(result, conn_.get()), Trimmed(PQerrorMessage(conn_.get())));
}

TProblem TCentralLog::Problem(TCentralFault fault, const std::string& why) const
{
    return CentralProblem(fault,
                          Scrubbed("central record " + RedactedConninfo(conninfo_), secrets_),
                          Scrubbed(why, secrets_));
}

TDone TCentralLog::EnsureConnected()
{
    return conn_ != nullptr && PQstatus(conn_.get()) == CONNECTION_OK ? TDone{}
                                                                       : Reconnect();
}

void TCentralLog::RollBack()
{
    if (conn_ != nullptr && PQstatus(conn_.get()) == CONNECTION_OK) {
        const TQueryResult rolledBack = Query("ROLLBACK");
    }
}

TDone TCentralLog::EnsureSchema()
{
    if (TDone connected = EnsureConnected(); !connected) {
        return connected;
    }
    TDone outcome = Exec("BEGIN");
    if (outcome) {
        outcome = Exec(SCHEMA_LOCK);
    }
    // Only a missing table is created: a station's role may read the
    // schema's version but not create in it.
    std::set<int> applied;
    if (outcome) {
        const TQueryResult found = Query("SELECT to_regclass('schema_version') IS NULL");
        const bool missing = PQresultStatus(found.get()) == PGRES_TUPLES_OK &&
                             std::strcmp(PQgetvalue(found.get(), 0, 0), "t") == 0;
        if (missing) {
            outcome = Exec("CREATE TABLE schema_version (version integer PRIMARY KEY,"
                           " description text NOT NULL,"
                           " applied_utc timestamptz NOT NULL DEFAULT now())");
        }
    }
    if (outcome) {
        const TQueryResult versions = Query("SELECT version FROM schema_version");
        if (PQresultStatus(versions.get()) == PGRES_TUPLES_OK) {
            for (int row = 0; row < PQntuples(versions.get()); ++row) {
                applied.insert(std::atoi(PQgetvalue(versions.get(), row, 0)));
            }
        } else {
            outcome = Failure(versions.get());
        }
    }
    for (const TMigration& migration : Migrations()) {
        if (!outcome || applied.count(migration.version) > 0) {
            continue;
        }
        outcome = Exec(migration.sql.c_str());
        if (outcome) {
            const TQueryResult noted = Query(
                "INSERT INTO schema_version (version, description) VALUES ($1, $2)",
                {std::to_string(migration.version), std::string(migration.description)});
            if (PQresultStatus(noted.get()) != PGRES_COMMAND_OK) {
                outcome = Failure(noted.get());
            }
        }
    }
    if (outcome) {
        outcome = Exec("COMMIT");
    } else {
        RollBack();
    }
    return outcome;
}

TDone TCentralLog::Upsert(const std::vector<TCentralAttempt>& rows)
{
    if (rows.empty()) {
        return {};
    }
    if (TDone connected = EnsureConnected(); !connected) {
        return connected;
    }
    if (!prepared_) {
        const TQueryResult prepared =
            PrepareQuery(UPSERT_NAME, UpsertSql(), static_cast<int>(ColumnCount()));
        if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
            return Failure(prepared.get());
        }
        prepared_ = true;
    }
    if (TDone begun = Exec("BEGIN"); !begun) {
        return begun;
    }
    for (const TCentralAttempt& row : rows) {
        const TQueryResult stored = QueryPrepared(UPSERT_NAME, Values(row));
        if (PQresultStatus(stored.get()) != PGRES_COMMAND_OK) {
            const TDone why = Failure(stored.get());
            RollBack();
            return why;
        }
    }
    TDone committed = Exec("COMMIT");
    if (!committed) {
        RollBack();
    }
    return committed;
}

TResult<bool> TCentralLog::AnySigned(const TCentralFilter& filter)
{
    TCentralFilter signedOnly = filter;
    signedOnly.signedOnly = true;
    signedOnly.latest = 1;
    bool found = false;
    // The one row is read to its end, so the connection stays open for the export.
    if (TDone read = ReadEach(signedOnly, [&found](const TCentralAttempt&) { return found = true; });
        !read) {
        return read.Problem();
    }
    return found;
}

TDone TCentralLog::ReadEach(const TCentralFilter& filter,
                            const std::function<bool(const TCentralAttempt&)>& each)
{
    if (TDone connected = EnsureConnected(); !connected) {
        return connected.Problem();
    }
    // Fixed clauses whose values are parameters; an empty one is off (each
    // statement is planned with its values, so the off ones cost nothing).
    // A date bound compares the start time's prefix, so "2026-12-14" covers
    // that whole day. attempts_started gives the rows by start time, and
    // the server sorts only the few that share a second, so rows stream
    // from the first; the latest N are that index read backwards, then put
    // in order. One station's rows come through attempts_station.
    const std::string columns = ColumnList();
    // Whether any row is signed comes from attempts_signed, which holds
    // those rows only.
    const std::string where =
        std::string(" FROM attempts WHERE ($1::text = '' OR serial = $1)"
                    " AND ($2::text = '' OR started_utc >= $2)"
                    " AND ($3::text = '' OR substr(started_utc, 1, length($3)) <= $3)"
                    " AND ($4::text = '' OR station_name = $4)"
                    " AND ($5::text = '' OR host = $5)") +
        (filter.signedOnly ? " AND image_key_id IS NOT NULL" : "");
    const std::string order = " ORDER BY started_utc, station_name, journal_id, id";
    const std::string sql =
        filter.latest > 0
            ? "SELECT " + columns + " FROM (SELECT " + columns + where +
                  " ORDER BY started_utc DESC, station_name DESC, journal_id DESC, id DESC"
                  " LIMIT $6) AS latest" + order
            : "SELECT " + columns + where + order;
    TValues values = {StorableText(filter.serial), StorableText(filter.since),
                      StorableText(filter.until), StorableText(filter.station),
                      StorableText(filter.host)};
    if (filter.latest > 0) {
        values.push_back(std::to_string(filter.latest));
    }
    bool stopped = false;
    const TQueryResult done = Stream(sql, values, [&](const pg_result* row) {
        stopped = !each(FromResult(row, 0));
        return !stopped;
    });
    if (stopped) {
        return {};
    }
    if (PQresultStatus(done.get()) != PGRES_TUPLES_OK) {
        return Failure(done.get());
    }
    return {};
}

TResult<std::vector<TCentralAttempt>> TCentralLog::Read(const TCentralFilter& filter)
{
    std::vector<TCentralAttempt> rows;
    TDone read = ReadEach(filter, [&rows](const TCentralAttempt& row) {
        rows.push_back(row);
        return true;
    });
    if (!read) {
        return read.Problem();
    }
    return rows;
}

TResult<std::vector<TCentralAttempt>> TCentralLog::LatestSuccesses(
    const std::vector<std::string>& serials, const std::string& imageSha256,
    const std::string& endedBy)
{
    if (serials.empty()) {
        return std::vector<TCentralAttempt>();
    }
    if (TDone connected = EnsureConnected(); !connected) {
        return connected.Problem();
    }
    // One probe of attempts_serial per serial: a device's few successes
    // with the image, the latest taken.
    std::string array = "{";
    for (const std::string& serial : serials) {
        array += array.size() > 1 ? ",\"" : "\"";
        for (const char c : StorableText(serial)) {
            if (c == '"' || c == '\\') {
                array += '\\';
            }
            array += c;
        }
        array += '"';
    }
    array += "}";
    const std::string sql =
        "SELECT latest.* FROM unnest($1::text[]) AS asked(serial)"
        " CROSS JOIN LATERAL (SELECT " + ColumnList() +
        " FROM attempts WHERE serial = asked.serial AND image_sha256 = $2"
        " AND result = 'success' AND ended_utc <= $3"
        " ORDER BY ended_utc DESC LIMIT 1) AS latest";
    const TQueryResult found =
        Query(sql, {array, StorableText(imageSha256), StorableText(endedBy)});
    return TakeRows(found.get());
}

TResult<std::vector<TCentralAttempt>> TCentralLog::TakeRows(pg_result* found) const
{
    if (PQresultStatus(found) != PGRES_TUPLES_OK) {
        return Failure(found);
    }
    std::vector<TCentralAttempt> rows;
    for (int row = 0; row < PQntuples(found); ++row) {
        rows.push_back(FromResult(found, row));
    }
    return rows;
}

TResult<int> TCentralLog::SchemaVersion()
{
    if (TDone connected = EnsureConnected(); !connected) {
        return connected.Problem();
    }
    const TQueryResult exists = Query("SELECT to_regclass('schema_version') IS NOT NULL");
    if (PQresultStatus(exists.get()) != PGRES_TUPLES_OK || PQntuples(exists.get()) != 1) {
        return Failure(exists.get());
    }
    if (std::strcmp(PQgetvalue(exists.get(), 0, 0), "t") != 0) {
        return 0;
    }
    const TQueryResult found = Query("SELECT coalesce(max(version), 0) FROM schema_version");
    if (PQresultStatus(found.get()) != PGRES_TUPLES_OK || PQntuples(found.get()) != 1) {
        return Failure(found.get());
    }
    return std::atoi(PQgetvalue(found.get(), 0, 0));
}

bool TCentralLog::LacksAttemptsTable()
{
    if (!EnsureConnected()) {
        return false;
    }
    // to_regclass names no table it cannot see in the search path.
    const TQueryResult found = Query("SELECT to_regclass('attempts') IS NULL");
    return PQresultStatus(found.get()) == PGRES_TUPLES_OK && PQntuples(found.get()) == 1 &&
           std::strcmp(PQgetvalue(found.get(), 0, 0), "t") == 0;
}

TDone TCentralLog::CheckStationPrivileges()
{
    if (TDone connected = EnsureConnected(); !connected) {
        return connected;
    }
    const TQueryResult checked = Query("SELECT current_user,"
                                       " has_table_privilege('attempts', 'INSERT'),"
                                       " has_table_privilege('attempts', 'UPDATE'),"
                                       " has_table_privilege('attempts', 'SELECT')");
    if (PQresultStatus(checked.get()) != PGRES_TUPLES_OK || PQntuples(checked.get()) != 1) {
        return Failure(checked.get());
    }
    std::string missing;
    const char* const names[] = {"INSERT", "UPDATE", "SELECT"};
    for (int i = 0; i < 3; ++i) {
        if (std::strcmp(PQgetvalue(checked.get(), 0, i + 1), "t") != 0) {
            missing += (missing.empty() ? "" : ", ") + std::string(names[i]);
        }
    }
    const std::string user = PQgetvalue(checked.get(), 0, 0);
    if (missing.empty()) {
        return {};
    }
    return Problem(TCentralFault::CONFIGURATION,
                   "the login " + StorableText(user) + " lacks " + missing +
                       " on the table attempts, which a station needs (GRANT SELECT, "
                       "INSERT, UPDATE ON attempts TO the stations' role)");
}

TResult<std::vector<std::string>> TCentralLog::ReleasesWritten(const std::string& serial)
{
    if (TDone connected = EnsureConnected(); !connected) {
        return connected.Problem();
    }
    const TQueryResult found =
        Query("SELECT DISTINCT image_release FROM attempts WHERE serial = $1 AND"
              " result = 'success' AND image_release IS NOT NULL",
              {StorableText(serial)});
    if (PQresultStatus(found.get()) != PGRES_TUPLES_OK) {
        return Failure(found.get());
    }
    std::vector<std::string> releases;
    for (int row = 0; row < PQntuples(found.get()); ++row) {
        releases.emplace_back(PQgetvalue(found.get(), row, 0));
    }
    return releases;
}
