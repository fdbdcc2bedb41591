#pragma once
// The central record: the attempts of many stations in one PostgreSQL
// database, through Debian's libpq.
//
// - Each attempt is one row keyed on a UUID made at the attempt's start; an
//   upsert of the same UUID replaces the row, so a start row is completed by
//   its end and a row sent twice is stored once. A row that has ended is
//   never turned back into a running one by a late copy of its start.
// - Every value is a parameter (PQexecParams, PQexecPrepared); no value ever
//   becomes SQL.
// - Text is stored as given when it is UTF-8. PostgreSQL refuses other
//   bytes in text, so each byte that is not part of valid UTF-8 is stored as
//   the four characters \xHH (its hex code); the station's own journal keeps
//   the exact bytes.
// - Failures are TProblem values (platform/problem.h) whose kind is a
//   TCentralFault: what to do about them. No problem's text ever holds a
//   password.
// - Every call blocks on the server. Connecting waits at most twice the
//   connection string's connect_timeout (10 s when it names none): once to
//   connect and, when that fails, once for a ping that tells a server that
//   refused us from no server at all.

#include "platform/problem.h"
#include "station/central_attempt.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

enum class TCentralFault {
    NONE,
    CONFIGURATION,  // the connection string cannot be read, the login is refused, or a
                    // permission is missing: retrying will not help
    UNREACHABLE,    // the server is away, starting or stopping, or (for a statement)
                    // out of resources or in conflict with another writer: retry later
    REJECTED,       // the server refused a statement for another reason
};

// A problem of the central record: "central record SETTINGS" (no password)
// or what could not be done, why, and its fault as the kind.
inline TProblem CentralProblem(TCentralFault fault, std::string what, std::string why = {})
{
    return TProblem(std::move(what), std::move(why), {}, static_cast<int>(fault));
}

// The fault of a result of the central record: NONE when it is done.
template <class T>
TCentralFault CentralFault(const TResult<T>& result)
{
    return result ? TCentralFault::NONE : static_cast<TCentralFault>(result.Problem().kind);
}

// What a result of the central record says for a person: empty when done.
template <class T>
std::string CentralText(const TResult<T>& result)
{
    return result ? std::string() : result.Problem().Text();
}

struct TCentralFilter {
    std::string serial;  // empty: every one; likewise below
    std::string since;   // started on or after this (a date or a full time)
    std::string until;   // started at or before this (a date covers the day)
    std::string station;
    std::string host;
    int latest = 0;  // >0: only the latest N (by start), oldest first
};

// NewAttemptUuid() (station/attempt_log.h) makes the rows' UUIDs.

// `conninfo` for a message: its settings with the password left out, or a
// plain phrase when it cannot be read.
std::string RedactedConninfo(const std::string& conninfo);

// The version the schema has once EnsureSchema has run.
extern const int CENTRAL_SCHEMA_VERSION;

class TCentralLog {
public:
    TCentralLog() = default;
    ~TCentralLog();
    TCentralLog(const TCentralLog&) = delete;
    TCentralLog& operator=(const TCentralLog&) = delete;

    // Connects with a libpq connection string or URI. CONFIGURATION when it
    // cannot be read or the server refuses the login, UNREACHABLE when no
    // server answers. The other calls connect again after a lost connection.
    TDone Connect(const std::string& conninfo);
    // From the next connection on, each wait to connect lasts at most
    // `seconds` (libpq takes 2 as its least), whatever the connection string
    // says; 0: as it says.
    void LimitConnectSeconds(int seconds) { connectLimit_ = seconds; }
    // Creates the tables when missing and applies the migrations the
    // database lacks, in order, each once, in one transaction (safe when
    // several stations start at once).
    TDone EnsureSchema();
    // Stores `rows` in one transaction: all of them or none.
    TDone Upsert(const std::vector<TCentralAttempt>& rows);
    // The attempts that match, by start time, oldest first.
    TResult<std::vector<TCentralAttempt>> Read(const TCentralFilter& filter);
    // Whether this login may store attempts: INSERT and UPDATE on attempts,
    // and SELECT, which the upsert's condition and ReadSuccesses need.
    // CONFIGURATION, naming what is missing, when it may not.
    TDone CheckStationPrivileges();
    // Whether the server answers and the database has no table attempts
    // yet (no station has uploaded to it), asked of the catalog, which
    // needs no grant: a reader tells it so from a refused grant. False when
    // the table is there or the server cannot be asked.
    bool LacksAttemptsTable();
    // The successful attempts with the image `imageSha256` and a known serial
    // that were stored or updated since `*mark` (all when empty), by end
    // time; on success *mark becomes the server's time for the next call. The server's
    // clock alone decides, with a minute's overlap for a transaction that
    // committed late, so a row may come twice but never goes unseen.
    TResult<std::vector<TCentralAttempt>> ReadSuccesses(const std::string& imageSha256,
                                                        std::string* mark);

private:
    TDone Reconnect();
    TDone EnsureConnected();
    TDone Exec(const char* sql);
    // The rows of a query's result, or its failure.
    TResult<std::vector<TCentralAttempt>> TakeRows(pg_result* found) const;
    // A failed statement's problem (the password scrubbed).
    TProblem Failure(const pg_result* result) const;
    // A problem of this connection: "central record SETTINGS: why", the
    // password scrubbed from both.
    TProblem Problem(TCentralFault fault, const std::string& why) const;

    // Closes a connection when its holder lets it go.
    struct TFinish {
        void operator()(pg_conn* conn) const;
    };
    std::unique_ptr<pg_conn, TFinish> conn_;
    std::string conninfo_;
    std::vector<std::string> secrets_;  // the passwords no message may show
    bool prepared_ = false;
    int connectLimit_ = 0;
};
