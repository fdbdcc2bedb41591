#include "cli/station_display.h"

#include "cli/terminal_display.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::uint64_t REDRAW_INTERVAL_MICROS = 200000;
constexpr int DEFAULT_COLUMNS = 80;
constexpr int LABEL_WIDTH = 8;
constexpr int SERIAL_WIDTH = 10;
constexpr int STEP_WIDTH = 14;
constexpr int LEFT_WIDTH = 6;
constexpr int MIN_BAR_WIDTH = 8;
constexpr int MAX_BAR_WIDTH = 30;
constexpr int RESULT_ROOM = 22;
constexpr const char* CLEAR_TO_END = "\x1b[K";
constexpr const char* CLEAR_BELOW = "\x1b[J";

std::string Column(const std::string& text, int width)
{
    std::string cell = text.substr(0, static_cast<std::size_t>(width));
    cell.resize(static_cast<std::size_t>(width), ' ');
    return cell + "  ";
}

}  // namespace

TStationDisplay::TStationDisplay(std::ostream& out, bool isTerminal, bool quiet,
                                 std::function<int()> columns)
    : out_(out), isTerminal_(isTerminal), quiet_(quiet), columns_(std::move(columns))
{
}

std::string TStationDisplay::FormatRow(int columns, const TStationRow* row)
{
    if (columns <= 0) {
        columns = DEFAULT_COLUMNS;
    }
    const int room = columns - 1;
    const int fixed = LABEL_WIDTH + SERIAL_WIDTH + STEP_WIDTH + LEFT_WIDTH + 4 * 2;
    // The bar takes what the result leaves of the line; below its least
    // width it is left out.
    const int barWidth = std::min(MAX_BAR_WIDTH, room - fixed - RESULT_ROOM - 2);
    std::string line;
    if (row == nullptr) {
        line = Column("SLOT", LABEL_WIDTH) + Column("SERIAL", SERIAL_WIDTH) +
               Column("STEP", STEP_WIDTH);
        if (barWidth >= MIN_BAR_WIDTH) {
            line += Column("PROGRESS", barWidth + 2);
        }
        char left[16];
        std::snprintf(left, sizeof left, "%*s", LEFT_WIDTH, "LEFT");
        line += Column(left, LEFT_WIDTH) + "RESULT";
    } else {
        line = Column(row->label, LABEL_WIDTH) +
               Column(row->serial.empty() ? "-" : row->serial, SERIAL_WIDTH) +
               Column(row->step, STEP_WIDTH);
        if (barWidth >= MIN_BAR_WIDTH) {
            const int shown = row->totalSteps > 0 ? std::min(row->steps, row->totalSteps) : 0;
            const int filled = row->totalSteps > 0 ? shown * barWidth / row->totalSteps : 0;
            line += Column("[" + std::string(static_cast<std::size_t>(filled), '#') +
                               std::string(static_cast<std::size_t>(barWidth - filled), '.') + "]",
                           barWidth + 2);
        }
        std::string left;
        if (row->result.empty() && row->leftSeconds >= 0.0) {
            left = FormatDuration(static_cast<std::uint64_t>(row->leftSeconds * 1e6));
        }
        char cell[32];
        std::snprintf(cell, sizeof cell, "%*s", LEFT_WIDTH, left.c_str());
        line += Column(cell, LEFT_WIDTH) + row->result + (row->again ? " (again)" : "");
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line.substr(0, static_cast<std::size_t>(std::max(room, 0)));
}

const TStationRow* TStationDisplay::Find(const std::string& key) const
{
    for (const TStationRow& row : rows_) {
        if (row.key == key) {
            return &row;
        }
    }
    return nullptr;
}

void TStationDisplay::SetRow(const TStationRow& row)
{
    for (TStationRow& each : rows_) {
        if (each.key == row.key) {
            each = row;
            return;
        }
    }
    rows_.push_back(row);
}

void TStationDisplay::RemoveRow(const std::string& key)
{
    rows_.erase(std::remove_if(rows_.begin(), rows_.end(),
                               [&key](const TStationRow& row) { return row.key == key; }),
                rows_.end());
}

void TStationDisplay::Event(const std::string& key, const std::string& text, std::uint64_t now)
{
    if (quiet_) {
        return;
    }
    if (isTerminal_) {
        Redraw(now, true);
        return;
    }
    const TStationRow* row = Find(key);
    if (row == nullptr) {
        out_ << text << "\n" << std::flush;
        return;
    }
    out_ << row->label << " " << (row->serial.empty() ? "-" : row->serial) << ": " << text
         << (row->again && !row->result.empty() ? " (already had this image)" : "") << "\n"
         << std::flush;
}

void TStationDisplay::Note(const std::string& text)
{
    if (quiet_) {
        return;
    }
    if (isTerminal_ && drawn_) {
        // Above the table: the table is cleared, the note printed, the table
        // drawn again below it.
        if (linesDrawn_ > 0) {
            out_ << "\r\x1b[" << linesDrawn_ << "A";
        }
        out_ << CLEAR_BELOW << text << "\n";
        linesDrawn_ = 0;
        drawn_ = false;
        Redraw(lastDraw_, true);
        return;
    }
    out_ << text << "\n" << std::flush;
}

void TStationDisplay::Redraw(std::uint64_t now, bool force)
{
    if (quiet_ || !isTerminal_) {
        return;
    }
    if (!force && drawn_ && now - lastDraw_ < REDRAW_INTERVAL_MICROS) {
        return;
    }
    lastDraw_ = now;
    const int columns = columns_ ? columns_() : 0;
    std::string frame;
    if (linesDrawn_ > 0) {
        frame += "\r\x1b[" + std::to_string(linesDrawn_) + "A";
    }
    frame += FormatRow(columns, nullptr) + CLEAR_TO_END + "\n";
    for (const TStationRow& row : rows_) {
        frame += FormatRow(columns, &row) + CLEAR_TO_END + "\n";
    }
    frame += CLEAR_BELOW;
    out_ << frame << std::flush;
    linesDrawn_ = static_cast<int>(rows_.size()) + 1;
    drawn_ = true;
}
