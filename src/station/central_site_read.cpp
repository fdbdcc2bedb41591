// What the site's page asks of the central record (station/central_log.h):
// each question an indexed range that the server counts or cuts short, so
// that what comes back is as large as the page, not as the record.

#include "station/central_log.h"

#include <libpq-fe.h>

#include <cstdlib>

namespace {

// Rows stored by a transaction that began before a mark but committed
// after it carry an earlier time; a minute covers any such upload.
const char* const CHANGED_SINCE =
    "received_utc >= to_timestamp($1::double precision) - interval '1 minute'";

// The page's order, newest first (web/dashboard_model.cpp sorts the same).
const char* const NEWEST_FIRST = "started_utc DESC, station_name DESC, journal_id DESC, id DESC";

std::string Text(const PGresult* result, int row, int column)
{
    return PQgetisnull(result, row, column) ? std::string() : PQgetvalue(result, row, column);
}

}  // namespace

TResult<std::string> TCentralLog::TakeValue(pg_result* found) const
{
    if (PQresultStatus(found) != PGRES_TUPLES_OK || PQntuples(found) != 1) {
        return Failure(found);
    }
    return Text(found, 0, 0);
}

TResult<std::string> TCentralLog::ServerTime()
{
    if (TDone connected = EnsureConnected(); !connected) {
        return connected.Problem();
    }
    // Seconds since the epoch, so that no session setting changes its text.
    const TQueryResult now = Query("SELECT extract(epoch FROM now())::text");
    return TakeValue(now.get());
}

TResult<std::vector<TCentralTally>> TCentralLog::Tally(const TCentralTallyQuery& query)
{
    if (TDone connected = EnsureConnected(); !connected) {
        return connected.Problem();
    }
    // Only the bounds given become clauses, so that the planner sees each
    // range it can take from an index; the values stay parameters.
    std::string where;
    TValues values;
    const auto bound = [&](const char* column, const std::string& value, const char* is) {
        if (!value.empty()) {
            values.push_back(value);
            where += std::string(where.empty() ? " WHERE " : " AND ") + column + is +
                     std::to_string(values.size());
        }
    };
    bound("started_utc", query.startedSince, " >= $");
    bound("ended_utc", query.endedSince, " >= $");
    bound("ended_utc", query.endedBefore, " < $");
    bound("result", query.result, " = $");
    std::string marks;
    for (const std::string& mark : query.endedMarks) {
        if (mark.empty()) {
            marks += ", false";
        } else {
            values.push_back(mark);
            marks += ", coalesce(ended_utc >= $" + std::to_string(values.size()) + ", false)";
        }
    }
    const std::string endedPart =
        query.endedLength > 0 ? "substr(ended_utc, 1, " + std::to_string(query.endedLength) + ")"
                              : std::string("NULL::text");
    const std::string sql =
        "SELECT station_name, substr(started_utc, 1, " + std::to_string(query.startedLength) +
        "), result, ended_utc IS NOT NULL,"
        " failed_step, result_code" +
        marks + ", count(*), max(greatest(started_utc, ended_utc)), " + endedPart +
        " FROM attempts" + where + " GROUP BY 1, 2, 3, 4, 5, 6, 7, 8, 11";
    const TQueryResult found = Query(sql, values);
    if (PQresultStatus(found.get()) != PGRES_TUPLES_OK) {
        return Failure(found.get());
    }
    std::vector<TCentralTally> tallies;
    for (int row = 0; row < PQntuples(found.get()); ++row) {
        const PGresult* r = found.get();
        TCentralTally tally;
        tally.stationName = Text(r, row, 0);
        tally.started = Text(r, row, 1);
        tally.result = Text(r, row, 2);
        tally.ended = Text(r, row, 3) == "t";
        tally.failedStep = Text(r, row, 4);
        if (!PQgetisnull(r, row, 5)) {
            tally.resultCode = std::atoi(PQgetvalue(r, row, 5));
        }
        tally.endedSince[0] = Text(r, row, 6) == "t";
        tally.endedSince[1] = Text(r, row, 7) == "t";
        tally.count = std::strtoll(PQgetvalue(r, row, 8), nullptr, 10);
        tally.lastSeenUtc = Text(r, row, 9);
        tally.endedPart = Text(r, row, 10);
        tallies.push_back(tally);
    }
    return tallies;
}

TResult<std::vector<TCentralAttempt>> TCentralLog::ReadChanged(const std::string& mark,
                                                               const std::string& startedSince,
                                                               int limit)
{
    if (TDone connected = EnsureConnected(); !connected) {
        return connected.Problem();
    }
    const std::string sql = "SELECT " + CentralColumnList() + " FROM attempts WHERE " +
                            CHANGED_SINCE + " AND ($2::text = '' OR started_utc >= $2)" +
                            " ORDER BY " + NEWEST_FIRST + " LIMIT $3";
    const TQueryResult found = Query(sql, {mark, startedSince, std::to_string(limit)});
    return TakeRows(found.get());
}

TResult<TCentralChange> TCentralLog::EarliestChange(const std::string& mark,
                                                    const std::string& startedSince,
                                                    const std::string& endedSince)
{
    if (TDone connected = EnsureConnected(); !connected) {
        return connected.Problem();
    }
    const std::string sql =
        std::string("SELECT min(started_utc) FILTER (WHERE started_utc >= $2),"
                    " min(ended_utc) FILTER (WHERE ended_utc >= $3) FROM attempts WHERE ") +
        CHANGED_SINCE;
    const TQueryResult found = Query(sql, {mark, startedSince, endedSince});
    if (PQresultStatus(found.get()) != PGRES_TUPLES_OK || PQntuples(found.get()) != 1) {
        return Failure(found.get());
    }
    return TCentralChange{Text(found.get(), 0, 0), Text(found.get(), 0, 1)};
}

TResult<std::vector<TCentralAttempt>> TCentralLog::ReadLatestOfStations(
    const std::string& startedSince)
{
    if (TDone connected = EnsureConnected(); !connected) {
        return connected.Problem();
    }
    // Each station's latest start first, over two columns, then only
    // those rows whole: sorting every row of the range whole costs a
    // second at a million rows.
    const std::string sql =
        "SELECT DISTINCT ON (station_name) " + CentralColumnList() +
        " FROM attempts WHERE (station_name, started_utc) IN (SELECT station_name,"
        " max(started_utc) FROM attempts WHERE started_utc >= $1 GROUP BY station_name)"
        " ORDER BY station_name, " + NEWEST_FIRST;
    const TQueryResult found = Query(sql, {startedSince});
    return TakeRows(found.get());
}
