// The station's front-end parts on their own: the workers' JSON Lines as
// the tests read them, and the live table's width, escapes and lines.

#include "cli/station_display.h"
#include "support/json_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// JSON null and a missing key both read back as nullopt, so a caller of JsonText or JsonNumber
// cannot tell the two apart. Numbers come back as double, which is why the address 576 is compared
// with 576.0.
TEST(StationJsonLine, ReadsWhatWorkersSend)
{
    TFlatJsonObject object;
    ASSERT_TRUE(ParseJsonObjectLine(
        "{\"result\": \"programming error\", \"exit_code\": 1, \"address\": 576, "
        "\"step\": \"erase\", \"device_serial\": null, \"ok\": true, \"port\": \"a\\\"b\\u0001\"}",
        &object));
    EXPECT_EQ(JsonText(object, "result"), "programming error");
    EXPECT_EQ(JsonNumber(object, "address"), 576.0);
    EXPECT_EQ(JsonText(object, "device_serial"), std::nullopt);
    EXPECT_EQ(JsonText(object, "port"), std::string("a\"b\x01"));
    EXPECT_EQ(JsonNumber(object, "missing"), std::nullopt);

    // Each text breaks one rule: nothing at all, an object left open (twice), a missing colon,
    // text after the closing brace, an array at the top, an object inside the object, and an
    // escape JSON does not have. A line must be one whole flat object and nothing more.
    for (const char* bad : {"", "{", "{\"a\": 1", "{\"a\" 1}", "{\"a\": 1} x", "[1]",
                            "{\"a\": {\"b\": 1}}", "{\"a\": \"\\q\"}"}) {
        EXPECT_FALSE(ParseJsonObjectLine(bad, &object)) << bad;
    }
}

TEST(StationDisplay, RowsFitTheWidth)
{
    // 1119 is exactly half of 2238, which the check of the bar below relies on.
    TSlotStatus row;
    row.label = "A1";
    row.serial = "KV000001";
    row.step = "program memory";
    row.steps = 1119;
    row.totalSteps = 2238;
    row.leftSeconds = 12.0;
    // A row stops one column short of the width, since a character in the last column can make a
    // terminal wrap and upset the count of lines in the table. Comparing size() with columns works
    // because this row is plain ASCII, one byte to a column.
    for (int columns : {20, 40, 60, 80, 100, 200}) {
        const std::string line = TStationDisplay::FormatRow(columns, &row);
        EXPECT_LE(static_cast<int>(line.size()), columns - 1) << columns;
        // A null row asks for the heading, which must keep to the same width as the rows.
        EXPECT_LE(static_cast<int>(TStationDisplay::FormatRow(columns, nullptr).size()),
                  columns - 1);
    }
    const std::string wide = TStationDisplay::FormatRow(100, &row);
    // Half the steps taken: half the bar filled.
    const std::size_t open = wide.find('[');
    const std::size_t close = wide.find(']');
    ASSERT_NE(close, std::string::npos) << wide;
    const std::string bar = wide.substr(open + 1, close - open - 1);
    // The division rounds down, so a bar of 21 cells would need 10 filled, not 11.
    EXPECT_EQ(std::count(bar.begin(), bar.end(), '#'), static_cast<long>(bar.size() / 2)) << wide;
    EXPECT_NE(wide.find("0:12"), std::string::npos) << wide;
    // A result gives the row its final text, and the again flag adds the words in brackets.
    row.result = TOutcome::SUCCESS;
    row.again = true;
    EXPECT_NE(TStationDisplay::FormatRow(100, &row).find("success (again)"), std::string::npos);
}

// What a device or a file gave is shown, never obeyed: a serial number
// holding an escape sequence cannot move the cursor or retitle the window.
TEST(StationDisplay, ControlCharactersAreShownAsEscapes)
{
    // Escaped are the bytes below 0x20, 0x7F, and the C1 controls in their two-byte UTF-8 form.
    // U+009B is C2 9B and is escaped; U+00A0, C2 A0, lies just past that range and stays. In the
    // CSI case the literal is split in two because "\x9b2J" would read the 2 as another hex digit.
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"KV000001", "KV000001"},
        {"\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},  // a window title
        {"A\x1b[2J", "A\\x1B[2J"},                   // clear the screen
        {"tab\there\r\n", "tab\\x09here\\x0D\\x0A"},
        {"del\x7f", "del\\x7F"},
        {"\xc2\x9b" "2J", "\\xC2\\x9B2J"},              // CSI as a UTF-8 C1 control
        {"Größe \xc2\xa0", "Größe \xc2\xa0"},          // text (a no-break space) stays
        {"KV\xe9", "KV\xe9"},                          // Latin-1 bytes are no controls
    };
    for (const auto& each : cases) {
        EXPECT_EQ(TerminalText(each.text), each.shown) << each.text;
    }
    // Escaping comes before fitting: A and the four characters of \x1B make five, and one space
    // fills the cell to six. Fitting first would let the cell grow past its width.
    EXPECT_EQ(FitCell("A\x1b", 6), "A\\x1B ");
    // SlotWidth measures the text as shown: one for A, four for the escape and three for [2J make
    // 8, though the label has only five bytes.
    EXPECT_EQ(TStationDisplay::SlotWidth({"A\x1b[2J"}), 8);
}

// Labels that differ only at their end stay apart, however long; the slot
// column is as wide as the longest label, up to its cap.
TEST(StationDisplay, TheSlotColumnFitsItsLabelsAndKeepsTheirEnds)
{
    // A text that is too long loses its middle. At width 8, /dev/pts/16 keeps two characters of
    // its start, the mark ~ and five of its end; at width 7 four of the end remain. The end gets
    // the larger share because that is where labels differ. Shorter texts are padded with spaces,
    // and width 0 gives an empty cell.
    const struct {
        const char* text;
        int width;
        const char* shown;
    } cells[] = {
        {"A1", 8, "A1      "},
        {"/dev/pts/16", 11, "/dev/pts/16"},
        {"/dev/pts/16", 8, "/d~ts/16"},
        {"Bench-A-01", 8, "Be~-A-01"},
        {"Bench-A-02", 8, "Be~-A-02"},
        {"Größe-Bank-1", 7, "Gr~nk-1"},  // characters, not bytes
        {"x", 0, ""},
    };
    for (const auto& each : cells) {
        EXPECT_EQ(FitCell(each.text, each.width), each.shown) << each.text << " in " << each.width;
    }
    EXPECT_EQ(TStationDisplay::SlotWidth({"A1", "A2"}), 4);  // the heading's
    EXPECT_EQ(TStationDisplay::SlotWidth({"A1", "Bench-A-01"}), 10);
    EXPECT_EQ(TStationDisplay::SlotWidth({std::string(64, 'L')}), TStationDisplay::SLOT_WIDTH_MOST);

    TSlotStatus first;
    first.label = "Bench-A-01";
    first.serial = "KV000001";
    TSlotStatus second = first;
    second.label = "Bench-A-02";
    // One width is worked out from all the labels and passed to every row and to the heading. Rows
    // formatted with widths of their own would not line up.
    const int width = TStationDisplay::SlotWidth({first.label, second.label});
    EXPECT_NE(TStationDisplay::FormatRow(100, &first, width).find("Bench-A-01"), std::string::npos);
    EXPECT_NE(TStationDisplay::FormatRow(100, &first, width),
              TStationDisplay::FormatRow(100, &second, width));
    // The label is padded to the shared width, so the serial number begins at the same offset as
    // its heading.
    EXPECT_EQ(TStationDisplay::FormatRow(100, nullptr, width).find("SERIAL"),
              TStationDisplay::FormatRow(100, &first, width).find("KV000001"))
        << "the serial column starts where its heading does";
}

// The central record's state is the table's last line, redrawn with it and
// cut at the terminal's width; in a pipe it is a line only when said.
TEST(StationDisplay, TheStatusLineEndsTheTableAndIsSaidInAPipeOnlyWhenAsked)
{
    TSlotStatus row;
    row.key = "A1";
    row.label = "A1";
    row.serial = "KV000001";
    row.step = "erase";
    std::ostringstream terminal;
    // The first flag makes this a terminal, whose table is redrawn in place; the second, set in
    // the last part of this test, silences the output. The function supplies the width, fixed at
    // 40 here so the test does not depend on a real terminal.
    TStationDisplay table(terminal, true, false, [] { return 40; });
    table.SetRow(row);
    table.SetStatusLine("central: 12 waiting, last error: server closed the connection\x1b[2J",
                        true);
    table.Redraw(0, true);
    const std::string frame = terminal.str();
    // The text is cut to 39 characters, one less than the width, and ends in ~. The status line
    // loses its end, not its middle as a label does. The sequence after it, ESC [K, clears what a
    // longer line of the frame before may have left.
    EXPECT_NE(frame.find("central: 12 waiting, last error: serve~\x1b[K\n"), std::string::npos)
        << frame;
    // Header, row, status line: the next frame goes up three lines.
    table.Redraw(1000000, true);
    // The search starts at the length of the first frame, so only what the second Redraw wrote can
    // match.
    EXPECT_NE(terminal.str().find("\r\x1b[3A", frame.size()), std::string::npos);

    std::ostringstream pipe;
    TStationDisplay lines(pipe, false, false);
    // With false the line is only remembered. In a pipe even a forced Redraw then prints nothing.
    lines.SetStatusLine("central: 3 waiting", false);
    lines.Redraw(0, true);
    EXPECT_EQ(pipe.str(), "");
    lines.SetStatusLine("central: 3 waiting, last error: \x1b[2J", true);
    // With true the line is written at once, without a Redraw. It is not cut, as a pipe has no
    // width, but its control characters are still escaped.
    EXPECT_EQ(pipe.str(), "central: 3 waiting, last error: \\x1B[2J\n");

    std::ostringstream quiet;
    TStationDisplay none(quiet, false, true);
    none.SetStatusLine("central: up to date", true);
    EXPECT_EQ(quiet.str(), "");
}

// A station that holds keys heads its table with them: above the column
// header on a terminal, drawn with it; in a pipe, a line once.
TEST(StationDisplay, TheHeadingStandsAboveTheTable)
{
    TSlotStatus row;
    row.key = "A1";
    row.label = "A1";
    std::ostringstream terminal;
    TStationDisplay table(terminal, true, false, [] { return 80; });
    table.SetRow(row);
    table.SetHeading("release korvat-firmware 1V04, key 0123456789ABCDEF\x1b[2J");
    table.Redraw(0, true);
    const std::string frame = terminal.str();
    const std::size_t heading =
        frame.find("release korvat-firmware 1V04, key 0123456789ABCDEF\\x1B[2J");
    ASSERT_NE(heading, std::string::npos) << frame;
    EXPECT_LT(heading, frame.find("SERIAL"));
    // Heading, header, row: the next frame goes up three lines.
    table.Redraw(1000000, true);
    EXPECT_NE(terminal.str().find("\r\x1b[3A", frame.size()), std::string::npos);

    std::ostringstream pipe;
    TStationDisplay lines(pipe, false, false);
    lines.SetHeading("release korvat-firmware 1V04");
    lines.Redraw(0, true);
    EXPECT_EQ(pipe.str(), "release korvat-firmware 1V04\n");
}

// A stream that keeps each write it is handed apart, as a console sees
// them: standard error flushes after every insertion.
class TPieces final : public std::streambuf {
public:
    std::vector<std::string> pieces;

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        pieces.emplace_back(text, static_cast<std::size_t>(count));
        return count;
    }
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof()) {
            pieces.emplace_back(1, static_cast<char>(c));
        }
        return c;
    }
};

// A console takes an escape sequence only whole: a note above the table and
// the table drawn again below it are one write, as is every redraw.
TEST(StationDisplay, EachRedrawAndEachNoteIsOneWrite)
{
    TPieces pieces;
    std::ostream err(&pieces);
    err.setf(std::ios::unitbuf);
    TStationDisplay display(err, true, false, [] { return 80; });
    TSlotStatus row;
    row.key = "A1";
    row.label = "A1";
    row.step = "erase";
    display.SetRow(row);
    display.Redraw(0, true);
    ASSERT_EQ(pieces.pieces.size(), 1u);
    pieces.pieces.clear();
    display.Note("korvat-flash: stopping: Ctrl-C");
    ASSERT_EQ(pieces.pieces.size(), 1u);
    const std::string& note = pieces.pieces.front();
    EXPECT_EQ(note.rfind("\r\x1b[2A\x1b[Jkorvat-flash: stopping: Ctrl-C\n", 0), 0u) << note;
    EXPECT_NE(note.find("A1"), std::string::npos) << "the table comes back in the same write";
    pieces.pieces.clear();
    display.Redraw(1000000, true);
    ASSERT_EQ(pieces.pieces.size(), 1u);
    EXPECT_EQ(pieces.pieces.front().rfind("\r\x1b[2A", 0), 0u);
}

// Runs of digits compare as numbers, so 9 comes before 16 and 100, and A2 before A10. A02b has the
// same number as A2 and follows it because of the letter after it.
TEST(StationDisplay, SlotsSortInNaturalOrder)
{
    std::vector<std::string> slots = {"/dev/pts/16", "A10", "/dev/pts/9", "A2", "A02b", "B1",
                                      "A1", "/dev/pts/100"};
    std::sort(slots.begin(), slots.end(), NaturalLess);
    EXPECT_EQ(slots, (std::vector<std::string>{"/dev/pts/9", "/dev/pts/16", "/dev/pts/100", "A1",
                                               "A2", "A02b", "A10", "B1"}));
    // std::sort needs a strict order: nothing may be less than itself, or the sort has undefined
    // behaviour.
    EXPECT_FALSE(NaturalLess("A1", "A1"));
    // A01 and A1 are equal as numbers, yet exactly one must come first. Otherwise two different
    // slots would count as the same place in the order.
    EXPECT_NE(NaturalLess("A01", "A1"), NaturalLess("A1", "A01")) << "a strict order";
}

// An event finds its row by the key, "k", but prints the label, "A1". The dash stands for a serial
// number not yet known. The Redraw after it adds nothing, since a pipe gets events and no table.
TEST(StationDisplay, OneLinePerEventInAPipe)
{
    std::ostringstream out;
    TStationDisplay display(out, false, false);
    TSlotStatus row;
    row.key = "k";
    row.label = "A1";
    display.SetRow(row);
    display.Event("k", "erase", 0);
    display.Redraw(0, true);
    EXPECT_EQ(out.str(), "A1 -: erase\n");
}

}  // namespace
