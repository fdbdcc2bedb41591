#pragma once
// What a station shows while it runs, on standard error:
//
//  - on a terminal, a table with one row per slot, redrawn in place (at
//    most every 200 ms, and at every result) and never wider than the
//    terminal:
//      SLOT      SERIAL      STEP            PROGRESS              LEFT  RESULT
//      A1        KV000001    program write   [########........]    0:12
//      A2        KV000002    done            [################]          success
//  - otherwise (a pipe, a log file), one line per event: a device found,
//    each phase, each result.
//
// The result lines (one per device) and --json's objects are the
// command's, on standard output; this is only the live view.

#include "station/supervisor.h"  // TSlotStatus: a row is a slot as the supervisor reports it
#include "station/targets.h"     // NaturalLess, the slots' order

#include <cstdint>
#include "cli/terminal_text.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// `text` in at most `width` characters (UTF-8 code points): a longer one
// loses its middle to "~", keeping more of its end, where labels and
// ports differ ("/dev/pts/16", "Bench-A-01").
std::string ShortenMiddle(const std::string& text, int width);
// `text` made terminal text, shortened to `width` characters and padded
// with spaces to it.
std::string FitCell(const std::string& text, int width);

class TStationDisplay {
public:
    // `columns` tells the terminal's width at each redraw (0 or less: 80).
    TStationDisplay(std::ostream& out, bool isTerminal, bool quiet,
                    std::function<int()> columns = {});

    // Adds or replaces the row with `row.key`; rows stay in the order first set.
    void SetRow(const TSlotStatus& row);
    void RemoveRow(const std::string& key);
    // An event in words ("erase", "success"): a line of its own in a pipe,
    // a redraw on a terminal. `now` is the clock's time in µs.
    void Event(const std::string& key, const std::string& text, std::uint64_t now);
    // A note that is not a row's (stopping, a refusal): printed above the
    // table on a terminal, the table drawn again below it in the same write.
    void Note(const std::string& text);
    // A line about the station as a whole (the central record's upload):
    // the table's last line on a terminal, drawn with it; in a pipe, a line
    // of its own when `say`. Empty: none (the default).
    void SetStatusLine(const std::string& text, bool say);
    // A line above the table's header (a signed image's release and the
    // trusted keys): on a terminal drawn with the table; in a pipe, a line
    // of its own once. Empty: none (the default).
    void SetHeading(const std::string& text);
    // Redraws the table when due (or `force`); nothing in a pipe.
    void Redraw(std::uint64_t now, bool force);

    // One table line for `row`, at most `columns` - 1 characters, its slot
    // column `slotWidth` wide; the header line for a null row. Exposed for
    // tests.
    static std::string FormatRow(int columns, const TSlotStatus* row,
                                 int slotWidth = SLOT_WIDTH_LEAST);

    // The slot column's width for these labels: the longest, at least
    // SLOT_WIDTH_LEAST (the heading) and at most SLOT_WIDTH_MOST.
    static int SlotWidth(const std::vector<std::string>& labels);
    static constexpr int SLOT_WIDTH_LEAST = 4;
    static constexpr int SLOT_WIDTH_MOST = 24;

private:
    const TSlotStatus* Find(const std::string& key) const;
    // The table as drawn at `now`, from the cursor's way back up over the
    // one drawn before; notes it drawn. A console takes an escape sequence
    // only whole, and a stream that flushes after every insertion (standard
    // error) would hand it over in pieces, so each redraw is one write.
    std::string TableFrame(std::uint64_t now);

    std::ostream& out_;
    bool isTerminal_;
    bool quiet_;
    std::function<int()> columns_;
    std::vector<TSlotStatus> rows_;
    std::string statusLine_;
    std::string heading_;
    int linesDrawn_ = 0;
    std::uint64_t lastDraw_ = 0;
    bool drawn_ = false;
};
