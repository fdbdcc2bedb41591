#pragma once
// What korvat-flash log writes, the same for the station's journal and the
// central record (cli/log_central.h): the table of the latest attempts.

#include "station/attempt_log.h"

#include <ostream>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The table of korvat-flash log, written row by row as a read gives them,
// a header line first; `stations` adds a Station column after the start
// time, for a reader of many stations. Values a device or a file gave are
// shown as text (TerminalText). The slot and station columns are as wide
// as their longest value in the first LOG_TABLE_PAGE rows, up to
// TStationDisplay::SLOT_WIDTH_MOST characters: nothing but that page is
// held, and a table that fits in it is as if every row had been seen
// first. A later, longer value is cut to the column (FitCell).
inline constexpr std::size_t LOG_TABLE_PAGE = 1000;

class TLogTableWriter {
public:
    TLogTableWriter(bool stations, std::ostream& out) : stations_(stations), out_(out) {}
    // Adds a row: held while the first page fills, written at once after.
    void Add(const TAttemptRecord& record, const std::string& station = {});
    // Writes what is held (the header at least, for no rows). Returns how
    // many rows the table has.
    std::size_t Finish();

private:
    void WritePage();
    void WriteRow(const TAttemptRecord& record, const std::string& station);
    void WriteLine(const std::string& started, const std::string& station,
                   const std::string& slot, const std::string& serial, const std::string& port,
                   const std::string& result, const std::string& duration,
                   const std::string& failedAt);

    bool stations_;
    std::ostream& out_;
    std::vector<std::pair<TAttemptRecord, std::string>> page_;
    bool widthsKnown_ = false;
    int slotWidth_ = 0;
    int stationWidth_ = 0;
    std::size_t rows_ = 0;
};
