// korvat-flash log --central (cli/log_central.h).

#include "cli/log_central.h"

#include "cli/host_system.h"
#include "cli/log_table.h"
#include "station/attempt_log.h"
#include "station/central_log.h"

#include <iostream>
#include <vector>

int RunCentralLogCommand(const TFlashOptions& options, TFlashIo& io)
{
    if (!options.logPath.empty()) {
        io.err << "korvat-flash: log: --log reads this PC's journal, --central the central "
                  "record: give one\n";
        return FLASH_EXIT_USAGE;
    }
    TCentralLog log;
    const TDone connected = log.Connect(options.central);
    TCentralFilter filter;
    filter.serial = options.serial;
    filter.since = options.since;
    filter.until = options.until;
    filter.station = options.stationFilter;
    filter.host = options.hostFilter;
    // The table shows the latest; the exports give every attempt that matches.
    filter.latest = options.logFormat == "table" ? options.logLimit : 0;
    // The exports are the same bytes on every system, as the journal's.
    if (options.logFormat != "table" && &io.out == &std::cout) {
        WriteStandardOutputAsBytes();
    }
    // The journal's export of each row, then where it came from (its
    // station and its key here): the same bytes for the columns both have,
    // so one script reads both. Each row is written as the server sends it;
    // the CSV header goes with the first, so a record that cannot be read
    // writes nothing.
    TLogTableWriter table(true, io.out);
    // Every CSV line has the header's columns: the signing ones when any row
    // that matches is signed, which one indexed row tells.
    bool signing = false;
    TDone probed = connected;
    if (connected && options.logFormat == "csv") {
        if (const TResult<bool> anySigned = log.AnySigned(filter); !anySigned) {
            probed = anySigned.Problem();
        } else {
            signing = anySigned.Value();
        }
    }
    bool headed = options.logFormat != "csv";
    // One line's buffer for the whole export: no allocation per row.
    std::string line;
    const auto head = [&] {
        if (!headed) {
            io.out << AttemptCsvHeader(CentralAttemptObject({}, signing));
            headed = true;
        }
    };
    const TDone read =
        probed ? log.ReadEach(filter,
                                 [&](const TCentralAttempt& row) {
                                     head();
                                     if (options.logFormat == "csv") {
                                         line.clear();
                                         AppendCentralAttemptCsvLine(&line, row, signing);
                                         io.out << line;
                                     } else if (options.logFormat == "jsonl") {
                                         io.out << AttemptJsonLine(CentralAttemptObject(row));
                                     } else {
                                         table.Add(row.record, row.stationName);
                                     }
                                     return static_cast<bool>(io.out);
                                 })
                  : probed;
    if (!read) {
        io.out << std::flush;
        // A record no station has uploaded to has no table to read: not a
        // fault of the reader's string, and said as what it is.
        std::string text = read.Problem().Text();
        if (connected && CentralFault(read) == TCentralFault::CONFIGURATION &&
            log.LacksAttemptsTable()) {
            text = "central record " + RedactedConninfo(options.central) + ": " + CENTRAL_NO_TABLE;
        }
        io.err << "korvat-flash: log --central: " << text << "\n";
        return FLASH_EXIT_USAGE;
    }
    head();
    if (options.logFormat == "table" && table.Finish() == 0) {
        io.out << "no attempts" << (options.serial.empty() ? "" : " for that serial number")
               << " in the central record\n";
    }
    io.out << std::flush;
    return FLASH_EXIT_OK;
}
