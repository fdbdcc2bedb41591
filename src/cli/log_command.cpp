// korvat-flash log: the station log read back (cli/station.h).

#include "cli/station.h"

#include "cli/host_system.h"
#include "cli/log_central.h"
#include "cli/log_table.h"
#include "cli/station_display.h"
#include "platform/utf8_path.h"
#include "station/attempt_log.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

std::string DefaultStationLogPath()
{
    const std::string folder = StateFolder();
    return folder.empty() ? "" : Utf8FromPath(PathFromUtf8(folder) / "station.sqlite");
}

int RunLogCommand(const TFlashOptions& options, TFlashIo& io)
{
    if (!options.central.empty()) {
        return RunCentralLogCommand(options, io);
    }
    const std::string path = options.logPath.empty() ? DefaultStationLogPath() : options.logPath;
    if (path.empty()) {
        io.err << "korvat-flash: the station log cannot be read: no state folder (set HOME or "
                  "give --log)\n";
        return FLASH_EXIT_USAGE;
    }
    TStationLog log;
    if (const TDone opened = log.OpenForReading(path); !opened) {
        const TProblem& problem = opened.Problem();
        io.err << "korvat-flash: the station log cannot be read: " << problem.Text();
        if (!problem.advice.empty()) {
            io.err << " (" << problem.advice << "; --log names another)";
        }
        io.err << "\n";
        return FLASH_EXIT_USAGE;
    }
    TLogFilter filter;
    filter.serial = options.serial;
    filter.since = options.since;
    filter.until = options.until;
    // The table shows the latest; the exports give every attempt that matches.
    filter.latest = options.logFormat == "table" ? options.logLimit : 0;
    std::vector<TAttemptRecord> records;
    if (const TDone read = log.Query(filter, &records); !read) {
        io.err << "korvat-flash: " << path << ": " << read.Problem().Text() << "\n";
        return FLASH_EXIT_USAGE;
    }
    // The exports are the same bytes on every system: CSV lines end in CRLF
    // (RFC 4180), JSON lines in LF.
    if (options.logFormat != "table" && &io.out == &std::cout) {
        WriteStandardOutputAsBytes();
    }
    if (options.logFormat == "csv") {
        // Every line has the header's columns: the signing ones when any row is signed.
        const bool signing = AnyAttemptSigned(records);
        io.out << StationLogCsvHeader(signing);
        for (const TAttemptRecord& record : records) {
            io.out << StationLogCsvLine(record, signing);
        }
    } else if (options.logFormat == "jsonl") {
        for (const TAttemptRecord& record : records) {
            io.out << StationLogJsonLine(record);
        }
    } else {
        WriteLogTable(records, nullptr, io.out);
        if (records.empty()) {
            io.out << "no attempts" << (options.serial.empty() ? "" : " for that serial number")
                   << " in " << path << "\n";
        }
    }
    io.out << std::flush;
    return FLASH_EXIT_OK;
}

void WriteLogTable(const std::vector<TAttemptRecord>& records,
                   const std::vector<std::string>* stations, std::ostream& out)
{
    // The slot column as wide as the longest label, as in the live table;
    // the station column likewise.
    std::vector<std::string> labels;
    for (const TAttemptRecord& r : records) {
        labels.push_back(r.slotLabel);
    }
    const int slotWidth = TStationDisplay::SlotWidth(labels);
    // At least as wide as its header, which is longer than the slot's.
    const int stationWidth =
        stations != nullptr ? std::max(7, TStationDisplay::SlotWidth(*stations)) : 0;
    // Left-aligned in `width`; a longer value is kept whole.
    const auto pad = [](const std::string& value, std::size_t width) {
        const std::string text = TerminalText(value);
        return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
    };
    const auto row = [&](const std::string& started, const std::string& station,
                         const std::string& slot, const std::string& serial,
                         const std::string& port, const std::string& result,
                         const std::string& duration, const std::string& failedAt) {
        std::string line = pad(started, 20) + "  " +
                           (stations != nullptr ? FitCell(station, stationWidth) + "  " : "") +
                           FitCell(slot, slotWidth) + "  " + pad(serial, 12) + "  " +
                           pad(port, 16) + "  " + pad(result, 18) + "  " +
                           std::string(duration.size() < 8 ? 8 - duration.size() : 0, ' ') +
                           duration + "  " + failedAt;
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out << line << "\n";
    };
    row("started (UTC)", "station", "slot", "serial", "port", "result", "duration", "failed at");
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TAttemptRecord& r = records[i];
        std::string failedAt = r.failedStep;
        if (r.failedAddress) {
            char address[16];
            std::snprintf(address, sizeof address, " 0x%06llX",
                          static_cast<unsigned long long>(*r.failedAddress));
            failedAt += address;
        }
        // An attempt without an end has no known duration.
        char duration[16] = "-";
        if (!r.endedUtc.empty()) {
            std::snprintf(duration, sizeof duration, "%.1f s", r.durationSeconds);
        }
        row(r.startedUtc, stations != nullptr ? (*stations)[i] : "", r.slotLabel,
            r.serial.empty() ? "-" : r.serial, r.port,
            r.result == "running" ? "running (cut off?)" : r.result, duration, failedAt);
    }
}
