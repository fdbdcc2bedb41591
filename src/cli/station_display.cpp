/*
 * Shows a station's slots either as a table redrawn in place on a terminal or as plain lines when
 * the output is not one; quiet suppresses both. The caller stores state first with SetRow,
 * SetHeading or SetStatusLine, then calls Event, Note or Redraw, which print from what is stored.
 * Table output goes through TableFrame, which formats the lines with FormatRow and records in
 * linesDrawn_ how far the next frame must move the cursor up. That count ties the calls together:
 * other text written to the same terminal between frames would misplace the next one.
 */
#include "cli/station_display.h"

#include "cli/terminal_display.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::uint64_t REDRAW_INTERVAL_MICROS = 200000;
constexpr int DEFAULT_COLUMNS = 80;
constexpr int SERIAL_WIDTH = 10;
constexpr int STEP_WIDTH = 14;
constexpr int LEFT_WIDTH = 6;
constexpr int MIN_BAR_WIDTH = 8;
constexpr int MAX_BAR_WIDTH = 30;
constexpr int RESULT_ROOM = 22;
constexpr const char* CLEAR_TO_END = "\x1b[K";
constexpr const char* CLEAR_BELOW = "\x1b[J";

// The two-space gap comes on top of `width`; FormatRow's `4 * 2` counts it for the slot, serial,
// step and time-left columns.
std::string Column(const std::string& text, int width)
{
    return FitCell(text, width) + "  ";
}

// The characters (UTF-8 code points) of `text`: where each begins.
std::vector<std::size_t> CharacterStarts(const std::string& text)
{
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so any other byte begins a character.
        // Cutting only at these offsets never splits one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            starts.push_back(i);
        }
    }
    return starts;
}

// `text` in at most `width` characters: a longer one loses its end to
// "~" (the status line's news is at its start).
std::string ShortenEnd(const std::string& text, int width)
{
    const std::vector<std::size_t> starts = CharacterStarts(text);
    if (static_cast<int>(starts.size()) <= width) {
        return text;
    }
    if (width <= 0) {
        return "";
    }
    // Width 5 turns "abcdefg" into "abcd~": the cut is at the start of the fifth character, whose
    // place the mark takes.
    return text.substr(0, starts[static_cast<std::size_t>(width - 1)]) + "~";
}

}  // namespace

// Keeps both ends of the text. At width 10 a longer text keeps its first 3 characters and last 6
// around the "~", 10 in all.
std::string ShortenMiddle(const std::string& text, int width)
{
    const std::vector<std::size_t> starts = CharacterStarts(text);
    const int length = static_cast<int>(starts.size());
    if (length <= width) {
        return text;
    }
    if (width <= 0) {
        return "";
    }
    // One character for the mark; the end gets two thirds of the rest.
    const int head = (width - 1) / 3;
    const int tail = width - 1 - head;
    return text.substr(0, starts[static_cast<std::size_t>(head)]) + "~" +
           text.substr(starts[static_cast<std::size_t>(length - tail)]);
}

// Length is measured after TerminalText, so the padding fits what is actually printed, and in
// characters rather than bytes, so that accented labels still line up.
std::string FitCell(const std::string& text, int width)
{
    std::string cell = ShortenMiddle(TerminalText(text), width);
    const int length = static_cast<int>(CharacterStarts(cell).size());
    cell.append(static_cast<std::size_t>(std::max(width - length, 0)), ' ');
    return cell;
}

// One width serves the whole table, so a long label widens the column for every row, up to
// SLOT_WIDTH_MOST; FormatRow shortens labels beyond that.
int TStationDisplay::SlotWidth(const std::vector<std::string>& labels)
{
    int width = SLOT_WIDTH_LEAST;
    for (const std::string& label : labels) {
        width = std::max(width, static_cast<int>(CharacterStarts(TerminalText(label)).size()));
    }
    return std::min(width, SLOT_WIDTH_MOST);
}

TStationDisplay::TStationDisplay(std::ostream& out, bool isTerminal, bool quiet,
                                 std::function<int()> columns)
    : out_(out), isTerminal_(isTerminal), quiet_(quiet), columns_(std::move(columns))
{
}

// A null `row` gives the header line, built with the same widths so that it stands over the
// columns.
std::string TStationDisplay::FormatRow(int columns, const TSlotStatus* row, int slotWidth)
{
    if (columns <= 0) {
        columns = DEFAULT_COLUMNS;
    }
    // The last column stays free: a line that wrapped would take two screen lines and make the
    // cursor movement by linesDrawn_ wrong.
    const int room = columns - 1;
    const int fixed = slotWidth + SERIAL_WIDTH + STEP_WIDTH + LEFT_WIDTH + 4 * 2;
    // The bar takes what the result leaves of the line; below its least
    // width it is left out.
    const int barWidth = std::min(MAX_BAR_WIDTH, room - fixed - RESULT_ROOM - 2);
    std::string line;
    if (row == nullptr) {
        line = Column("SLOT", slotWidth) + Column("SERIAL", SERIAL_WIDTH) +
               Column("STEP", STEP_WIDTH);
        if (barWidth >= MIN_BAR_WIDTH) {
            line += Column("PROGRESS", barWidth + 2);
        }
        char left[16];
        std::snprintf(left, sizeof left, "%*s", LEFT_WIDTH, "LEFT");
        line += Column(left, LEFT_WIDTH) + "RESULT";
    } else {
        line = Column(row->label, slotWidth) +
               Column(row->serial.empty() ? "-" : row->serial, SERIAL_WIDTH) +
               Column(row->step, STEP_WIDTH);
        if (barWidth >= MIN_BAR_WIDTH) {
            // Steps beyond the total are capped, since a negative `barWidth - filled` would become
            // a huge string length. A total of zero shows an empty bar and avoids the division. 50
            // of 200 steps on a bar of 11 fill 2.
            const int shown = row->totalSteps > 0 ? std::min(row->steps, row->totalSteps) : 0;
            const int filled = row->totalSteps > 0 ? shown * barWidth / row->totalSteps : 0;
            line += Column("[" + std::string(static_cast<std::size_t>(filled), '#') +
                               std::string(static_cast<std::size_t>(barWidth - filled), '.') + "]",
                           barWidth + 2);
        }
        std::string left;
        // A negative leftSeconds or a finished row leaves the cell blank, still padded so that the
        // result keeps its column.
        if (!row->result && row->leftSeconds >= 0.0) {
            left = FormatDuration(static_cast<std::uint64_t>(row->leftSeconds * 1e6));
        }
        char cell[32];
        std::snprintf(cell, sizeof cell, "%*s", LEFT_WIDTH, left.c_str());
        line += Column(cell, LEFT_WIDTH) + (row->result ? OutcomeWord(*row->result) : "") +
                (row->again ? " (again)" : "");
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line.substr(0, static_cast<std::size_t>(std::max(room, 0)));
}

// The pointer leads into rows_, so it holds only until SetRow adds a row or RemoveRow erases one.
const TSlotStatus* TStationDisplay::Find(const std::string& key) const
{
    for (const TSlotStatus& row : rows_) {
        if (row.key == key) {
            return &row;
        }
    }
    return nullptr;
}

// A known key is replaced in place, so a row keeps its position while its state changes; new keys
// go to the bottom.
void TStationDisplay::SetRow(const TSlotStatus& row)
{
    for (TSlotStatus& each : rows_) {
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
                               [&key](const TSlotStatus& row) { return row.key == key; }),
                rows_.end());
}

// On a terminal `text` is not printed: the forced redraw shows the stored row instead, so SetRow
// must come first. Elsewhere the label and serial come from that row, which is why an unplugged
// slot is announced before RemoveRow.
void TStationDisplay::Event(const std::string& key, const std::string& text, std::uint64_t now)
{
    if (quiet_) {
        return;
    }
    if (isTerminal_) {
        Redraw(now, true);
        return;
    }
    const TSlotStatus* row = Find(key);
    if (row == nullptr) {
        out_ << text << "\n" << std::flush;
        return;
    }
    out_ << TerminalText(row->label) << " "
         << (row->serial.empty() ? "-" : TerminalText(row->serial)) << ": " << text
         << (row->again && row->result ? " (already had this image)" : "") << "\n"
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
        std::string frame;
        if (linesDrawn_ > 0) {
            frame += "\r\x1b[" + std::to_string(linesDrawn_) + "A";
        }
        frame += CLEAR_BELOW + text + "\n";
        // The cursor now stands just below the note. Without this reset TableFrame would move up
        // again and overwrite it.
        linesDrawn_ = 0;
        // Passing the old time keeps a note from postponing the next unforced redraw.
        frame += TableFrame(lastDraw_);
        out_ << frame << std::flush;
        return;
    }
    out_ << text << "\n" << std::flush;
}

// On a terminal the text waits for the next frame; `say` matters only for plain output, where
// repeating an unchanged state would flood the log.
void TStationDisplay::SetStatusLine(const std::string& text, bool say)
{
    statusLine_ = text;
    if (say && !quiet_ && !isTerminal_ && !text.empty()) {
        out_ << TerminalText(text) << "\n" << std::flush;
    }
}

void TStationDisplay::SetHeading(const std::string& text)
{
    heading_ = text;
    if (!quiet_ && !isTerminal_ && !text.empty()) {
        out_ << TerminalText(text) << "\n" << std::flush;
    }
}

void TStationDisplay::Redraw(std::uint64_t now, bool force)
{
    if (quiet_ || !isTerminal_) {
        return;
    }
    // After a draw at 1000000, an unforced call at 1150000 is skipped and one at 1200000 draws.
    // Changes skipped here are not lost, as the next frame is built from the stored rows.
    if (!force && drawn_ && now - lastDraw_ < REDRAW_INTERVAL_MICROS) {
        return;
    }
    out_ << TableFrame(now) << std::flush;
}

// Builds the frame and also updates lastDraw_, linesDrawn_ and drawn_ as if it were already on
// screen, so the caller must write each returned frame exactly once.
std::string TStationDisplay::TableFrame(std::uint64_t now)
{
    lastDraw_ = now;
    // Asked again for each frame, so a resized window takes effect at the next draw.
    const int columns = columns_ ? columns_() : 0;
    std::vector<std::string> labels;
    for (const TSlotStatus& row : rows_) {
        labels.push_back(row.label);
    }
    const int slotWidth = SlotWidth(labels);
    std::string frame;
    // The guard matters because terminals treat a count of 0 in this sequence as 1.
    if (linesDrawn_ > 0) {
        frame += "\r\x1b[" + std::to_string(linesDrawn_) + "A";
    }
    const int width = (columns > 0 ? columns : DEFAULT_COLUMNS) - 1;
    if (!heading_.empty()) {
        // Each line is overwritten, not erased first, so CLEAR_TO_END removes the tail of a longer
        // earlier one.
        frame += ShortenEnd(TerminalText(heading_), width) + CLEAR_TO_END + "\n";
    }
    frame += FormatRow(columns, nullptr, slotWidth) + CLEAR_TO_END + "\n";
    for (const TSlotStatus& row : rows_) {
        frame += FormatRow(columns, &row, slotWidth) + CLEAR_TO_END + "\n";
    }
    if (!statusLine_.empty()) {
        frame += ShortenEnd(TerminalText(statusLine_), width) + CLEAR_TO_END + "\n";
    }
    // Removes lines left below when the table has shrunk, as after RemoveRow.
    frame += CLEAR_BELOW;
    // Must equal the newlines added above: 3 rows with header, heading and status line make 6. Any
    // new line in the frame has to be counted here too.
    linesDrawn_ = static_cast<int>(rows_.size()) + 1 + (statusLine_.empty() ? 0 : 1) +
                  (heading_.empty() ? 0 : 1);
    drawn_ = true;
    return frame;
}
