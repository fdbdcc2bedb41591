// korvat-flash log: the station log read back (cli/station.h).

#include "cli/station.h"

#include "cli/host_system.h"
#include "cli/station_log.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

int RunLogCommand(const TFlashOptions& options, TFlashIo& io)
{
    const std::string path = options.logPath.empty() ? DefaultStationLogPath() : options.logPath;
    TStationLog log;
    std::string why;
    if (path.empty() || !log.OpenForReading(path, &why)) {
        io.err << "korvat-flash: the station log cannot be read: "
               << (path.empty() ? "no state folder (set HOME or give --log)" : why) << "\n";
        return FLASH_EXIT_USAGE;
    }
    TLogFilter filter;
    filter.serial = options.serial;
    filter.since = options.since;
    filter.until = options.until;
    // The table shows the latest; the exports give every attempt that matches.
    filter.latest = options.logFormat == "table" ? options.logLimit : 0;
    std::vector<TAttemptRecord> records;
    if (!log.Query(filter, &records)) {
        io.err << "korvat-flash: " << path << ": " << log.LastError() << "\n";
        return FLASH_EXIT_USAGE;
    }
    // The exports are the same bytes on every system: CSV lines end in CRLF
    // (RFC 4180), JSON lines in LF.
    if (options.logFormat != "table" && &io.out == &std::cout) {
        WriteStandardOutputAsBytes();
    }
    if (options.logFormat == "csv") {
        io.out << StationLogCsvHeader();
        for (const TAttemptRecord& record : records) {
            io.out << StationLogCsvLine(record);
        }
    } else if (options.logFormat == "jsonl") {
        for (const TAttemptRecord& record : records) {
            io.out << StationLogJsonLine(record);
        }
    } else {
        char line[512];
        std::snprintf(line, sizeof line, "%-20s  %-8s  %-12s  %-16s  %-18s  %8s  %s\n",
                      "started (UTC)", "slot", "serial", "port", "result", "duration",
                      "failed at");
        io.out << line;
        for (const TAttemptRecord& r : records) {
            std::string failedAt = r.failedStep;
            if (r.failedAddress) {
                char address[16];
                std::snprintf(address, sizeof address, " 0x%06llX",
                              static_cast<unsigned long long>(*r.failedAddress));
                failedAt += address;
            }
            char duration[16];
            std::snprintf(duration, sizeof duration, "%.1f s", r.durationSeconds);
            std::snprintf(line, sizeof line, "%-20s  %-8s  %-12s  %-16s  %-18s  %8s  %s\n",
                          r.startedUtc.c_str(), r.slotLabel.c_str(),
                          r.serial.empty() ? "-" : r.serial.c_str(), r.port.c_str(),
                          r.result == "running" ? "running (cut off?)" : r.result.c_str(),
                          duration, failedAt.c_str());
            io.out << line;
        }
        if (records.empty()) {
            io.out << "no attempts" << (options.serial.empty() ? "" : " for that serial number")
                   << " in " << path << "\n";
        }
    }
    io.out << std::flush;
    return FLASH_EXIT_OK;
}
