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

// Empty when there is no state folder; RunLogCommand turns that into its own message instead of
// opening a file.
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
    // The exports are the same bytes on every system: CSV lines end in CRLF
    // (RFC 4180), JSON lines in LF.
    if (options.logFormat != "table" && &io.out == &std::cout) {
        WriteStandardOutputAsBytes();
    }
    // Each row written as the log gives it: memory stays flat however long
    // the log. A failed read after some rows leaves them written and says so.
    TLogTableWriter table(false, io.out);
    // Every CSV line has the header's columns: the signing ones when any row
    // that matches is signed, which one indexed row tells.
    bool signing = false;
    if (options.logFormat == "csv") {
        const TResult<bool> anySigned = log.AnySigned(filter);
        if (!anySigned) {
            io.err << "korvat-flash: " << path << ": " << anySigned.Problem().Text() << "\n";
            return FLASH_EXIT_USAGE;
        }
        signing = anySigned.Value();
    }
    // The CSV header with the first row, so that a log that cannot be read
    // writes nothing.
    bool headed = options.logFormat != "csv";
    const auto head = [&] {
        if (!headed) {
            io.out << StationLogCsvHeader(signing);
            headed = true;
        }
    };
    const TDone read = log.QueryEach(filter, [&](const TAttemptRecord& record) {
        head();
        if (options.logFormat == "csv") {
            io.out << StationLogCsvLine(record, signing);
        } else if (options.logFormat == "jsonl") {
            io.out << StationLogJsonLine(record);
        } else {
            table.Add(record);
        }
        return static_cast<bool>(io.out);
    });
    if (!read) {
        io.out << std::flush;
        io.err << "korvat-flash: " << path << ": " << read.Problem().Text() << "\n";
        return FLASH_EXIT_USAGE;
    }
    head();
    if (options.logFormat == "table" && table.Finish() == 0) {
        io.out << "no attempts" << (options.serial.empty() ? "" : " for that serial number")
               << " in " << path << "\n";
    }
    io.out << std::flush;
    return FLASH_EXIT_OK;
}

void TLogTableWriter::Add(const TAttemptRecord& record, const std::string& station)
{
    ++rows_;
    if (widthsKnown_) {
        WriteRow(record, station);
        return;
    }
    page_.emplace_back(record, station);
    if (page_.size() >= LOG_TABLE_PAGE) {
        WritePage();
    }
}

std::size_t TLogTableWriter::Finish()
{
    if (!widthsKnown_) {
        WritePage();
    }
    return rows_;
}

void TLogTableWriter::WritePage()
{
    // The slot column as wide as the longest label, as in the live table;
    // the station column likewise.
    std::vector<std::string> labels;
    std::vector<std::string> stations;
    for (const auto& [record, station] : page_) {
        labels.push_back(record.slotLabel);
        stations.push_back(station);
    }
    slotWidth_ = TStationDisplay::SlotWidth(labels);
    // At least as wide as its header, which is longer than the slot's.
    stationWidth_ = stations_ ? std::max(7, TStationDisplay::SlotWidth(stations)) : 0;
    widthsKnown_ = true;
    WriteLine("started (UTC)", "station", "slot", "serial", "port", "result", "duration",
              "failed at");
    for (const auto& [record, station] : page_) {
        WriteRow(record, station);
    }
    page_.clear();
    page_.shrink_to_fit();
}

void TLogTableWriter::WriteLine(const std::string& started, const std::string& station,
                                const std::string& slot, const std::string& serial,
                                const std::string& port, const std::string& result,
                                const std::string& duration, const std::string& failedAt)
{
    // Left-aligned in `width`; a longer value is kept whole.
    const auto pad = [](const std::string& value, std::size_t width) {
        const std::string text = TerminalText(value);
        return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
    };
    std::string line = pad(started, 20) + "  " +
                       (stations_ ? FitCell(station, stationWidth_) + "  " : "") +
                       FitCell(slot, slotWidth_) + "  " + pad(serial, 12) + "  " +
                       pad(port, 16) + "  " + pad(result, 18) + "  " +
                       std::string(duration.size() < 8 ? 8 - duration.size() : 0, ' ') +
                       duration + "  " + failedAt;
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    out_ << line << "\n";
}

void TLogTableWriter::WriteRow(const TAttemptRecord& r, const std::string& station)
{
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
    WriteLine(r.startedUtc, station, r.slotLabel, r.serial.empty() ? "-" : r.serial, r.port,
              r.result == "running" ? "running (cut off?)" : r.result, duration, failedAt);
}
