#pragma once
// The central record: the attempts of many stations in one PostgreSQL
// database, through Debian's libpq.
//
// - Each attempt is one row keyed on a UUID made at the attempt's start; an
//   upsert of the same UUID replaces the row, so a start row is completed by
//   its end and a row sent twice is stored once. A row that has ended is
//   never turned back into a running one by a late copy of its start.
// - Every value is a parameter (PQsendQueryParams, PQsendQueryPrepared); no
//   value ever becomes SQL.
// - Text is stored as given when it is UTF-8. PostgreSQL refuses other
//   bytes in text, so each byte that is not part of valid UTF-8 is stored as
//   the four characters \xHH (its hex code); the station's own journal keeps
//   the exact bytes.
// - Failures are TProblem values (platform/problem.h) whose kind is a
//   TCentralFault: what to do about them. No problem's text ever holds a
//   password.
// - Every call blocks on the server, but never for long, whatever the
//   network or the server does: connecting waits at most the connection
//   string's connect_timeout (10 s when it names none), and when the server
//   refused us, up to 2 s more for a ping that tells a server that refused
//   us from no server at all; a statement waits at most
//   CENTRAL_ANSWER_SECONDS for its answer. A wait that runs out closes the
//   connection (UNREACHABLE); the next call connects again. GiveUpAt() ends
//   any wait sooner, from any thread.

#include "platform/problem.h"
#include "station/central_attempt.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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
    bool signedOnly = false;  // only the attempts a key vouched for (image_key_id)
};

// One group of attempts as the site's page counts them: those of one
// station that started in one span (an hour, or ten minutes) and share
// their outcome.
struct TCentralTally {
    std::string stationName;
    // The start's first TCentralTallyQuery::startedLength characters:
    // "2026-12-14T09" (an hour), "2026-12-14T09:5" (ten minutes).
    std::string started;
    std::string result;
    bool ended = false;  // ended_utc is set
    std::string failedStep;
    std::optional<int> resultCode;
    // Whether they ended at or after the query's endedMarks[0] and [1].
    bool endedSince[2] = {false, false};
    std::int64_t count = 0;
    std::string lastSeenUtc;  // the latest start or end among them
    // With TCentralTallyQuery::endedLength, the end's first characters
    // too; else empty.
    std::string endedPart;
};

// Which attempts a tally counts; an empty bound is off.
struct TCentralTallyQuery {
    std::string startedSince;  // started at or after (a time, or its leading part)
    std::string endedSince;    // ended at or after
    std::string endedBefore;   // ended before
    std::string result;        // with this result word
    std::string endedMarks[2];  // split each group at these end times
    int startedLength = 13;     // how much of the start a group shares: 13, its hour
    int endedLength = 0;        // >0: how much of the end it shares too
};

// The earliest start and end (each from its bound on) among the attempts
// stored since a mark; empty where there is none.
struct TCentralChange {
    std::string earliestStart;
    std::string earliestEnd;
};

// NewAttemptUuid() (station/attempt_log.h) makes the rows' UUIDs.

// `conninfo` for a message: its settings with the password left out, or a
// plain phrase when it cannot be read.
std::string RedactedConninfo(const std::string& conninfo);

// The version the schema has once EnsureSchema has run.
extern const int CENTRAL_SCHEMA_VERSION;

// How long a statement waits for the server's answer before the connection
// is given up: far beyond what a healthy server takes, short of a hang.
inline constexpr double CENTRAL_ANSWER_SECONDS = 30.0;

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
    // Reads the connection string without connecting (CONFIGURATION when it
    // cannot be read); the first call that needs the server connects.
    TDone Configure(const std::string& conninfo);
    // The connection string's settings for a message, its password left
    // out (RedactedConninfo).
    std::string Shown() const { return RedactedConninfo(conninfo_); }
    // Every wait on the server, under way or to come, ends by `deadline`
    // at the latest (UNREACHABLE, the connection closed), until another
    // GiveUpAt(). Safe from any thread: how a stop cuts short a call that
    // another thread is blocked in.
    void GiveUpAt(std::chrono::steady_clock::time_point deadline);
    // Creates the tables when missing and applies the migrations the
    // database lacks, in order, each once, in one transaction (safe when
    // several stations start at once).
    TDone EnsureSchema();
    // The schema's version in the database: 0 when it has no tables yet.
    TResult<int> SchemaVersion();
    // Stores `rows` in one transaction: all of them or none.
    TDone Upsert(const std::vector<TCentralAttempt>& rows);
    // The attempts that match, by start time, oldest first, each given to
    // `each` as the server sends it (libpq's single-row mode), so only one
    // row is ever held; `each` returning false ends the read at once (the
    // connection is closed; done). Blocks while rows come, each wait for the
    // next row bounded by CENTRAL_ANSWER_SECONDS.
    TDone ReadEach(const TCentralFilter& filter,
                   const std::function<bool(const TCentralAttempt&)>& each);
    // The same rows, all held: for a bounded filter (latest N, one serial).
    TResult<std::vector<TCentralAttempt>> Read(const TCentralFilter& filter);
    // Whether any attempt `filter` picks (its latest N aside) is signed, as
    // an export's CSV header must know before its first row: one row of
    // attempts_signed at most. Blocks as ReadEach does.
    TResult<bool> AnySigned(const TCentralFilter& filter);
    // Whether this login may store attempts: INSERT and UPDATE on attempts,
    // and SELECT, which the upsert's condition and LatestSuccesses need.
    // CONFIGURATION, naming what is missing, when it may not.
    TDone CheckStationPrivileges();
    // Whether the server answers and the database has no table attempts
    // yet (no station has uploaded to it), asked of the catalog, which
    // needs no grant: a reader tells it so from a refused grant. False when
    // the table is there or the server cannot be asked.
    bool LacksAttemptsTable();
    // Of each of `serials`, its latest successful attempt with the image
    // `imageSha256` that ended no later than `endedBy` (a log time, compared
    // as text), at any station: one statement, one index probe a serial. A
    // serial with none has no row; the rows come in no given order.
    TResult<std::vector<TCentralAttempt>> LatestSuccesses(const std::vector<std::string>& serials,
                                                          const std::string& imageSha256,
                                                          const std::string& endedBy);

    // The releases that `serial`'s successful attempts wrote, at any
    // station (each once, in no order), by the serial number's index.
    TResult<std::vector<std::string>> ReleasesWritten(const std::string& serial);

    // The site's page asks the server for what it shows, each an indexed
    // range (station/central_site_read.cpp):
    // The server's clock now, as a mark for ReadChanged and EarliestChange.
    TResult<std::string> ServerTime();
    // The attempts that match `query`, counted by the server in groups.
    TResult<std::vector<TCentralTally>> Tally(const TCentralTallyQuery& query);
    // The attempts stored or updated since `mark` (ServerTime's, with a
    // minute's overlap for a transaction that committed late) that started
    // at or after `startedSince` (empty: any), newest first, at most `limit`.
    TResult<std::vector<TCentralAttempt>> ReadChanged(const std::string& mark,
                                                      const std::string& startedSince,
                                                      int limit);
    // The earliest start at or after `startedSince` and the earliest end at
    // or after `endedSince` among the attempts stored since `mark` (as
    // ReadChanged finds them).
    TResult<TCentralChange> EarliestChange(const std::string& mark,
                                           const std::string& startedSince,
                                           const std::string& endedSince);
    // Each station's latest attempt (by start) among those that started at
    // or after `startedSince`, by station name.
    TResult<std::vector<TCentralAttempt>> ReadLatestOfStations(const std::string& startedSince);

private:
    TDone Reconnect();
    TDone EnsureConnected();
    TDone Exec(const char* sql);
    // The rows of a query's result, or its failure.
    TResult<std::vector<TCentralAttempt>> TakeRows(pg_result* found) const;
    // The one value of a query's one row (empty when NULL), or its failure.
    TResult<std::string> TakeValue(pg_result* found) const;
    // A failed statement's problem (the password scrubbed).
    TProblem Failure(const pg_result* result) const;
    // A problem of this connection: "central record SETTINGS: why", the
    // password scrubbed from both.
    TProblem Problem(TCentralFault fault, const std::string& why) const;

    // Frees a statement's result when its holder lets it go.
    struct TClear {
        void operator()(pg_result* result) const;
    };
    using TQueryResult = std::unique_ptr<pg_result, TClear>;
    using TValues = std::vector<std::optional<std::string>>;  // an empty one is NULL
    // A statement sent without blocking, and its result once the server has
    // answered in full: the first failed one of several, else the last.
    // Null when the connection was lost or the wait ran out (lost_ says
    // why; the connection is closed then).
    TQueryResult Query(const std::string& sql);
    TQueryResult Query(const std::string& sql, const TValues& values);
    TQueryResult QueryPrepared(const char* name, const TValues& values);
    TQueryResult PrepareQuery(const char* name, const std::string& sql, int count);
    // A statement whose rows go to `each` one by one as they come (false:
    // no more); its result then is the one that ends the rows.
    using TRowSink = std::function<bool(const pg_result* row)>;
    TQueryResult Stream(const std::string& sql, const TValues& values, const TRowSink& each);
    TQueryResult Await(bool sent, const TRowSink* each = nullptr);
    // Waits until the connection's socket can be read (or written), until
    // `deadline` or the give-up time; false when either came first.
    bool WaitForSocket(bool write, std::chrono::steady_clock::time_point deadline) const;
    std::chrono::steady_clock::time_point GiveUpTime() const;
    // Closes a connection whose wait ran out, noting why.
    void Lose(const std::string& why);
    // Ends a transaction that failed; the connection stays usable when it can.
    void RollBack();

    // Closes a connection when its holder lets it go.
    struct TFinish {
        void operator()(pg_conn* conn) const;
    };
    std::unique_ptr<pg_conn, TFinish> conn_;
    std::string conninfo_;
    std::vector<std::string> secrets_;  // the passwords no message may show
    bool prepared_ = false;
    std::string lost_;  // why the last wait lost the connection; empty: it did not
    // GiveUpAt()'s deadline, as steady_clock ticks (max: none).
    std::atomic<std::chrono::steady_clock::rep> giveUpAt_{
        std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
};
