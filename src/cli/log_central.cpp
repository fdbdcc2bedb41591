// korvat-flash log --central (cli/log_central.h).

#include "cli/log_central.h"

#include "cli/host_system.h"
#include "cli/log_table.h"
#include "platform/json_text.h"
#include "station/attempt_log.h"
#include "station/central_log.h"

#include <libpq-fe.h>

#include <cstring>
#include <iostream>
#include <vector>

namespace {

// A CSV field as RFC 4180 quotes it, as the journal's export does.
std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

// Whether the journal's own export has `name` already (a later journal may
// export the uuid itself): then it is not added a second time.
bool JournalExports(const char* name)
{
    for (int i = 0; i < ATTEMPT_LOG_COLUMN_COUNT; ++i) {
        if (ATTEMPT_LOG_COLUMNS[i].exported && std::strcmp(ATTEMPT_LOG_COLUMNS[i].name, name) == 0) {
            return true;
        }
    }
    return false;
}

// The line without its end (the journal's exports end every line).
std::string WithoutEnd(std::string line, const char* end)
{
    const std::size_t length = std::strlen(end);
    if (line.size() >= length && line.compare(line.size() - length, length, end) == 0) {
        line.resize(line.size() - length);
    }
    return line;
}

// The station's journal export of each row, then where it came from: the
// same bytes for the columns both have, so one script reads both.
std::string CsvHeader(bool withUuid)
{
    return WithoutEnd(StationLogCsvHeader(), "\r\n") + ",station_name" + (withUuid ? ",uuid" : "") +
           "\r\n";
}
std::string CsvLine(const TCentralAttempt& a, bool withUuid)
{
    return WithoutEnd(StationLogCsvLine(a.record), "\r\n") + "," + CsvField(a.stationName) +
           (withUuid ? "," + CsvField(a.record.uuid) : "") + "\r\n";
}
std::string JsonLine(const TCentralAttempt& a, bool withUuid)
{
    // The journal's line is one object: its members, then these.
    return WithoutEnd(StationLogJsonLine(a.record), "}\n") +
           ", \"station_name\": " + JsonString(a.stationName) +
           (withUuid ? ", \"uuid\": " + JsonString(a.record.uuid) : "") + "}\n";
}

}  // namespace

TCentralTable CentralAttemptsTable(const std::string& conninfo)
{
    // As TCentralLog connects: a bound on the wait, the string's own
    // settings winning.
    const char* const keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* const values[] = {"10", "korvat-flash", conninfo.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 1);
    TCentralTable table = TCentralTable::UNKNOWN;
    if (PQstatus(conn) == CONNECTION_OK) {
        // to_regclass names no table it cannot see in the search path, and
        // needs no grant on it.
        PGresult* found = PQexec(conn, "SELECT to_regclass('attempts') IS NOT NULL");
        if (PQresultStatus(found) == PGRES_TUPLES_OK && PQntuples(found) == 1) {
            table = std::strcmp(PQgetvalue(found, 0, 0), "t") == 0 ? TCentralTable::PRESENT
                                                                    : TCentralTable::MISSING;
        }
        PQclear(found);
    }
    PQfinish(conn);
    return table;
}

int RunCentralLogCommand(const TFlashOptions& options, TFlashIo& io)
{
    if (!options.logPath.empty()) {
        io.err << "korvat-flash: log: --log reads this PC's journal, --central the central "
                  "record: give one\n";
        return FLASH_EXIT_USAGE;
    }
    TCentralLog log;
    TCentralResult result = log.Connect(options.central);
    TCentralFilter filter;
    filter.serial = options.serial;
    filter.since = options.since;
    filter.until = options.until;
    filter.station = options.stationFilter;
    filter.host = options.hostFilter;
    // The table shows the latest; the exports give every attempt that matches.
    filter.latest = options.logFormat == "table" ? options.logLimit : 0;
    std::vector<TCentralAttempt> rows;
    if (result) {
        result = log.Read(filter, &rows);
        // A record no station has uploaded to has no table to read: not a
        // fault of the reader's string, and said as what it is.
        if (result.fault == TCentralFault::CONFIGURATION &&
            CentralAttemptsTable(options.central) == TCentralTable::MISSING) {
            result.message = "central record " + RedactedConninfo(options.central) + ": " +
                             CENTRAL_NO_TABLE;
        }
    }
    if (!result) {
        io.err << "korvat-flash: log --central: " << result.message << "\n";
        return FLASH_EXIT_USAGE;
    }
    // The exports are the same bytes on every system, as the journal's.
    if (options.logFormat != "table" && &io.out == &std::cout) {
        WriteStandardOutputAsBytes();
    }
    const bool withUuid = !JournalExports("uuid");
    if (options.logFormat == "csv") {
        io.out << CsvHeader(withUuid);
        for (const TCentralAttempt& row : rows) {
            io.out << CsvLine(row, withUuid);
        }
    } else if (options.logFormat == "jsonl") {
        for (const TCentralAttempt& row : rows) {
            io.out << JsonLine(row, withUuid);
        }
    } else {
        std::vector<TAttemptRecord> records;
        std::vector<std::string> stations;
        for (const TCentralAttempt& row : rows) {
            records.push_back(row.record);
            stations.push_back(row.stationName);
        }
        WriteLogTable(records, &stations, io.out);
        if (records.empty()) {
            io.out << "no attempts" << (options.serial.empty() ? "" : " for that serial number")
                   << " in the central record\n";
        }
    }
    io.out << std::flush;
    return FLASH_EXIT_OK;
}
