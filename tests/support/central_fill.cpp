/*
 * Fills the attempts table with generated rows that the PostgreSQL server computes itself, from
 * one parameterised INSERT run once for each batch of row indices. The overload taking a conninfo
 * opens a connection and hands it to the other, which asks the server for today's midnight, turns
 * off the wait for commits, runs the batches and refreshes the planner's statistics.
 * CentralFillSerial repeats in C++ the serial arithmetic of FILL_SQL, so a change to one needs the
 * same change in the other. Statement errors pass through Failed, which puts the server's message
 * into *why.
 */
#include "support/central_fill.h"

#include <libpq-fe.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Rows a statement writes: big enough that the server's work dominates,
// small enough that one statement's sort and WAL stay modest.
constexpr long long ROWS_A_STATEMENT = 1000000;
// 31,536,000 seconds, the stretch before today's midnight over which the old rows are spread
// evenly; passed as $13.
constexpr long long YEAR_SECONDS = 365LL * 86400;

// A PGresult has to be cleared after a failed statement too, so an owning pointer covers the early
// returns.
struct TClear {
    void operator()(PGresult* result) const { PQclear(result); }
};
using TOwnedResult = std::unique_ptr<PGresult, TClear>;

// PQconnectdb hands back an object even when the connection fails, and that one needs PQfinish as
// well.
struct TFinish {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};

// Both good statuses are needed: SET, INSERT and ANALYZE give PGRES_COMMAND_OK, the query in
// TodayAt PGRES_TUPLES_OK. A null result counts as failed, since PQresultStatus reports it as a
// fatal error. The message belongs to the connection, so call this before the next command on it.
bool Failed(PGconn* conn, const PGresult* result, std::string* why)
{
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        return false;
    }
    *why = "central fill: " + std::string(PQerrorMessage(conn));
    return true;
}

// The midnight (UTC, as the record's text compares) that starts "today",
// and how many seconds of it today's rows spread over.
bool TodayAt(PGconn* conn, const std::string& today, std::string* midnight, long long* span,
             std::string* why)
{
    // An empty $1 becomes NULL and falls through to the server's UTC date. At 06:00 today the span
    // is 21600 seconds; in the first second after midnight it is raised from 0 to 1; for any other
    // day it is 86399.
    const char* sql =
        "WITH d AS (SELECT coalesce(nullif($1, '')::timestamp,"
        "                           date_trunc('day', now() AT TIME ZONE 'UTC')) AS day,"
        "                  now() AT TIME ZONE 'UTC' AS now)"
        " SELECT to_char(day, 'YYYY-MM-DD HH24:MI:SS'),"
        "        CASE WHEN now >= day AND now < day + interval '1 day'"
        "             THEN greatest(1, floor(extract(epoch FROM now - day))::bigint)"
        "             ELSE 86399 END"
        " FROM d";
    const char* values[] = {today.c_str()};
    // Parameters and results are in text format, so no lengths are passed and std::stoll can read
    // the span. The query selects from the single row of d, so row 0 exists once it has succeeded.
    TOwnedResult result(PQexecParams(conn, sql, 1, nullptr, values, nullptr, nullptr, 0));
    if (Failed(conn, result.get(), why)) {
        return false;
    }
    *midnight = PQgetvalue(result.get(), 0, 0);
    *span = std::stoll(PQgetvalue(result.get(), 0, 1));
    return true;
}

// Rows $1..$2 (0-based within this fill; row number r = $3 + i). $4 of the
// fill's rows are old, $5 today; $6 is today's midnight, $7 the seconds
// today's rows spread over.
const char* const FILL_SQL =
    "INSERT INTO attempts (id, station_name, journal_id, started_utc, ended_utc, host,"
    " program_version, image_name, image_sha256, slot_label, place, serial, port, route,"
    " result, exit_status, failed_step, failed_address, result_code, attempts, duration_s,"
    " bytes_sent, bytes_received)"
    " SELECT gen_random_uuid(),"
    "   'station-' || lpad((r % $8 + 1)::text, 2, '0'),"
    "   r / $8 + 1,"
    "   to_char(t, 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'),"
    "   to_char(t + interval '26 seconds', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'),"
    "   'pc' || (r % $8 + 1),"
    "   'korvat-flash 1.3.0 (Korvat Firmware 1V03)',"
    "   CASE WHEN img = 0 THEN 'embedded' ELSE 'korvat-1V0' || (3 + img) || '.hex' END,"
    "   CASE WHEN img = 0 AND $10 <> '' THEN $10"
    "        ELSE encode(sha256(convert_to('korvat fill image ' || img, 'UTF8')), 'hex') END,"
    "   'A' || ((r / $8) % 16 + 1),"
    "   '1-1.' || ((r / $8) % 16 + 1),"
    "   $12 || lpad((CASE WHEN r % $11 = 0 THEN r / $11 ELSE r - r / $11 END)::text, 8, '0'),"
    "   'USB', 'USB',"
    "   CASE WHEN failed THEN 'programming error' ELSE 'success' END,"
    "   CASE WHEN failed THEN 1 ELSE 0 END,"
    "   CASE WHEN failed THEN 'erase' END,"
    "   CASE WHEN failed THEN 2624 END,"
    "   CASE WHEN failed THEN -1 ELSE 0 END,"
    "   1, 26.412, 15061, 5526"
    " FROM (SELECT $3::bigint + i AS r,"
    "              CASE WHEN i < $4"
    "                   THEN $6::timestamp - make_interval(secs => floor(($4 - i) * "
    "                        ($13::double precision / $4)))"
    "                   ELSE $6::timestamp + make_interval(secs => floor((i - $4) * "
    "                        ($7::double precision / greatest($5, 1))))"
    "              END AS t,"
    "              CASE WHEN ($3::bigint + i) % 7 < 5 THEN 0"
    "                   ELSE 1 + ($3::bigint + i) % greatest($9 - 1, 1) END"
    "                * (CASE WHEN $9 > 1 THEN 1 ELSE 0 END) AS img,"
    "              ($3::bigint + i) % 10 = 3 AS failed"
    "       FROM generate_series($1::bigint, $2::bigint) AS g(i)) AS s";

}  // namespace

// With a repeat of 5, rows 1 to 4 get 1 to 4 and row 6 gets 6 - 1 = 5, so the rows in between are
// numbered without gaps. Row 10 gets 10 / 5 = 2, the number row 2 already had. A repeat of 1 or
// less gives each row its own number.
std::string CentralFillSerial(const TCentralFillOptions& options, long long row)
{
    const long long repeat = std::max(options.repeatEvery, 1);
    const long long index = row % repeat == 0 ? row / repeat : row - row / repeat;
    std::string digits = std::to_string(index);
    // Pads as lpad does in FILL_SQL: 12 becomes 00000012.
    if (digits.size() < 8) {
        digits.insert(0, 8 - digits.size(), '0');
    }
    return options.serialPrefix + digits;
}

bool FillCentralAttempts(PGconn* conn, long long count, const TCentralFillOptions& options,
                         std::string* why)
{
    std::string midnight;
    long long span = 0;
    if (!TodayAt(conn, options.today, &midnight, &span, why)) {
        return false;
    }
    // Generated rows are rebuilt, not recovered: no need to wait on the disk.
    TOwnedResult quick(PQexec(conn, "SET synchronous_commit = off"));
    // The setting belongs to the session, so a caller that passes its own connection keeps it
    // after this returns.
    if (Failed(conn, quick.get(), why)) {
        return false;
    }
    const long long today = std::clamp(options.todayCount, 0LL, count);
    // Indices below old fall in the year before midnight, the rest today. Of 1000 rows with 100
    // today, old is 900: row 0 starts 365 days before midnight, row 899 starts 31536000 / 900 =
    // 35040 seconds before it, and row 900 at midnight itself.
    const long long old = count - today;
    // The order is the parameter numbering of FILL_SQL: these are $3 to $13, behind the batch's
    // first and last index. Adding or moving an entry means renumbering the SQL.
    const std::string fixed[] = {
        std::to_string(options.firstRow),
        std::to_string(old),
        std::to_string(today),
        midnight,
        std::to_string(span),
        std::to_string(std::max(options.stations, 1)),
        std::to_string(std::max(options.images, 1)),
        options.firstImageSha256,
        std::to_string(std::max(options.repeatEvery, 1)),
        options.serialPrefix,
        std::to_string(YEAR_SECONDS),
    };
    for (long long from = 0; from < count; from += ROWS_A_STATEMENT) {
        const std::string first = std::to_string(from);
        // generate_series includes its upper end, hence the - 1. For 2,500,000 rows the batches
        // are 0 to 999999, 1000000 to 1999999 and 2000000 to 2499999.
        const std::string last = std::to_string(std::min(count, from + ROWS_A_STATEMENT) - 1);
        // Only pointers are collected, so first, last and fixed must outlive the call below.
        std::vector<const char*> values = {first.c_str(), last.c_str()};
        for (const std::string& value : fixed) {
            values.push_back(value.c_str());
        }
        TOwnedResult result(PQexecParams(conn, FILL_SQL, static_cast<int>(values.size()), nullptr,
                                         values.data(), nullptr, nullptr, 0));
        if (Failed(conn, result.get(), why)) {
            return false;
        }
    }
    // The planner's figures for the new rows, as autovacuum would give them later.
    TOwnedResult analyse(PQexec(conn, "ANALYZE attempts"));
    // A failure here returns false although all the rows are already in the table.
    return !Failed(conn, analyse.get(), why);
}

bool FillCentralAttempts(const std::string& conninfo, long long count,
                         const TCentralFillOptions& options, std::string* why)
{
    std::unique_ptr<PGconn, TFinish> conn(PQconnectdb(conninfo.c_str()));
    // The message is copied into *why while the connection still exists; conn is finished on
    // return.
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        *why = "central fill: " + std::string(PQerrorMessage(conn.get()));
        return false;
    }
    return FillCentralAttempts(conn.get(), count, options, why);
}
