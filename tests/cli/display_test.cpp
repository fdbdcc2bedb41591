// The terminal display: it must keep the window's rules for the core, count
// steps past the bar's 1200, and show progress as a bar or as plain lines.

#include "cli/terminal_display.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The search goes on one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// What the sequence does for one step: read the position, set it one higher.
void Step(TWindowOperations& window)
{
    // Once the bar is full, the position read back stays the same from step to step, so the
    // display has to count the calls rather than trust the position.
    window.SetProgressPosition(window.ProgressPosition() + 1);
}

// Time is virtual: the tests move it with Advance(), so elapsed times and redraw intervals come
// out the same on any machine. `scoped` is declared after `clock`, so it is destroyed first and
// never refers to a clock that is gone.
class TerminalDisplay : public ::testing::Test {
protected:
    TVirtualClock clock;
    TScopedClock scoped{clock};
    std::ostringstream out;
};

TEST_F(TerminalDisplay, CountsEveryStepWhileTheBarHoldsAtItsMaximum)
{
    // The first flag chooses the bar over plain lines, the second silences the display.
    TTerminalDisplay display(out, false, false);
    display.SetTotalSteps(2238);
    display.Begin();
    display.SetProgressPosition(0);
    for (int i = 0; i < 2238; ++i) {
        Step(display);
    }
    EXPECT_EQ(display.ProgressPosition(), PROGRESS_MAX);
    EXPECT_EQ(display.Steps(), 2238);
    // A new click resets the count with the bar.
    display.SetProgressPosition(0);
    EXPECT_EQ(display.Steps(), 0);
}

// A tenth of 200 steps is 20, so 10 progress lines are due. At 100 ms a step, step 100 falls at 10
// s, which gives the line for 50%.
TEST_F(TerminalDisplay, PlainLinesForPhasesAndEachTenth)
{
    TTerminalDisplay display(out, false, false);
    display.SetTotalSteps(200);
    display.Begin();
    display.SetPhase("erase");
    for (int i = 0; i < 200; ++i) {
        clock.Advance(100000);
        Step(display);
    }
    const std::string text = out.str();
    EXPECT_EQ(Count(text, "phase: erase"), 1);
    EXPECT_EQ(Count(text, "progress: "), 10) << text;
    EXPECT_NE(text.find("progress: 50% (100/200 steps, 0:10 elapsed)"), std::string::npos)
        << text;
    // A carriage return would mean that a line was redrawn, which plain output must not do.
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

// 100 steps of 10 ms make 1 s, so the limit allows about 10 draws where one for each step would
// make 100.
TEST_F(TerminalDisplay, BarRedrawsInPlaceAtMostEveryTenthOfASecond)
{
    TTerminalDisplay display(out, true, false);
    display.SetTotalSteps(100);
    display.Begin();
    display.SetPhase("program memory");  // drawn at once
    for (int i = 0; i < 100; ++i) {
        clock.Advance(10000);  // 10 steps per 100 ms
        Step(display);
    }
    display.Finish();
    const std::string text = out.str();
    const int draws = Count(text, "\r");
    EXPECT_GE(draws, 10);
    EXPECT_LE(draws, 13) << "one draw per 100 ms, plus the phase, the last step and the end";
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find(" 100/100 100%  program memory"), std::string::npos) << text;
}

// The bar is asked for as well, so this also shows that quiet wins over it, down to the line break
// that Finish() otherwise writes.
TEST_F(TerminalDisplay, QuietShowsNothing)
{
    TTerminalDisplay display(out, true, true);
    display.SetTotalSteps(10);
    display.Begin();
    display.SetPhase("erase");
    for (int i = 0; i < 10; ++i) {
        Step(display);
    }
    display.Finish();
    EXPECT_EQ(out.str(), "");
}

TEST_F(TerminalDisplay, BarTextShowsStepsPercentPhaseAndTimes)
{
    // After the width come the steps done, the total, the phase, the elapsed and remaining
    // microseconds, and whether the remaining time is known. 540 of 2238 is 24.1%, shown as 24%;
    // 130000000 µs is 2:10.
    const std::string bar = TTerminalDisplay::FormatBar(100, 540, 2238, "erase", 45000000,
                                                        130000000, true);
    EXPECT_EQ(bar.rfind("[#########", 0), 0u) << bar;
    EXPECT_NE(bar.find("540/2238  24%  erase"), std::string::npos) << bar;
    EXPECT_NE(bar.find("0:45 elapsed  2:10 left"), std::string::npos) << bar;
    EXPECT_EQ(TTerminalDisplay::FormatBar(100, 0, 2238, "version", 0, 0, false).find("left"),
              std::string::npos);
    // 3725 s is 3600 + 2 × 60 + 5.
    EXPECT_EQ(FormatDuration(3725000000ull), "1:02:05");
}

// As the width shrinks, the step count goes first, then the elapsed time, the phase, the time left
// and last the bar itself; the percentage stays at every width. 1119 is exactly half of 2238.
TEST_F(TerminalDisplay, BarFitsEveryWidthAndDropsTheLeastUsefulFirst)
{
    struct TCase {
        const char* name;
        int columns;
        std::vector<std::string> shown;
        std::vector<std::string> dropped;
    };
    const TCase cases[] = {
        {"wide", 200, {"1119/2238", " 50%", "program memory", "1:15 elapsed", "1:17 left"}, {}},
        {"120 columns", 120, {"1119/2238", " 50%", "program memory", "1:15 elapsed", "1:17 left"}, {}},
        {"80 columns", 80, {" 50%", "program memory", "1:15 elapsed", "1:17 left"}, {}},
        {"60 columns", 60, {" 50%", "program memory", "1:15 elapsed", "1:17 left"}, {"1119/2238"}},
        {"50 columns", 50, {" 50%", "program memory", "1:17 left"}, {"elapsed", "1119/2238"}},
        {"40 columns", 40, {" 50%", "1:17 left"}, {"program memory", "elapsed"}},
        {"20 columns", 20, {" 50%"}, {"left", "elapsed"}},
        {"10 columns: no room for a bar", 10, {"50%"}, {"["}},
        {"unknown width: 80", 0, {"program memory", "1:17 left"}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bar = TTerminalDisplay::FormatBar(c.columns, 1119, 2238, "program memory",
                                                            75000000, 77000000, true);
        // One column stays free, so that the text cannot make the terminal wrap. A width of 0
        // counts as 80, which allows 79.
        EXPECT_LE(static_cast<int>(bar.size()), (c.columns > 0 ? c.columns : 80) - 1) << bar;
        for (const std::string& part : c.shown) {
            EXPECT_NE(bar.find(part), std::string::npos) << part << " in " << bar;
        }
        for (const std::string& part : c.dropped) {
            EXPECT_EQ(bar.find(part), std::string::npos) << part << " in " << bar;
        }
    }
}

TEST_F(TerminalDisplay, BarFollowsAResizeAtTheNextRedrawAndNeverPads)
{
    int columns = 120;
    // The width comes from a function, so the display can ask again at a redraw; the capture is by
    // reference so that the change below reaches it.
    TTerminalDisplay display(out, true, false, [&columns] { return columns; });
    display.SetTotalSteps(100);
    display.Begin();
    display.SetPhase("erase");
    columns = 50;
    // 200 ms is past the redraw interval, so the next step is sure to draw.
    clock.Advance(200000);
    Step(display);
    const std::string text = out.str();
    // Each redraw begins with a carriage return, so what follows the last one is the newest bar
    // alone.
    const std::size_t last = text.rfind('\r');
    ASSERT_NE(last, std::string::npos);
    const std::string redraw = text.substr(last + 1);
    // The bar, then the clear-to-end that removes what the wider one left.
    ASSERT_GE(redraw.size(), 3u);
    EXPECT_EQ(redraw.substr(redraw.size() - 3), "\x1b[K");
    EXPECT_LE(redraw.size() - 3, 49u) << redraw;
    EXPECT_EQ(text.find("  \x1b"), std::string::npos) << "no padding that could wrap";
}

TEST_F(TerminalDisplay, NoteGoesAboveTheBarAndTheBarComesBack)
{
    TTerminalDisplay display(out, true, false, [] { return 80; });
    display.SetTotalSteps(10);
    display.Begin();
    display.SetPhase("erase");
    display.Note("korvat-flash: retry: erase 0x000240, attempt 2 of 4");
    const std::string text = out.str();
    // The order matters: back to the line's start, clear the bar, write the note and its line
    // break, then draw the bar again on the new line. The clock has not moved, so this redraw does
    // not wait for the interval.
    const std::size_t note = text.find("\r\x1b[Kkorvat-flash: retry: erase 0x000240, attempt 2 of 4\n\r[");
    EXPECT_NE(note, std::string::npos) << text;

    std::ostringstream plain;
    TTerminalDisplay lines(plain, false, false);
    lines.Note("a note");
    EXPECT_EQ(plain.str(), "a note\n");
}

// The second enabling, at 305000, changes nothing; only after a disabling does the next one, at
// 306000, set a new start. The display is quiet here, so the time is kept whether or not anything
// is shown.
TEST_F(TerminalDisplay, RemembersWhenTimer1WasFirstEnabled)
{
    TTerminalDisplay display(out, false, true);
    clock.Advance(5000);
    display.SetTimer1Enabled(true);
    clock.Advance(300000);
    display.SetTimer1Enabled(true);  // already enabled: its interval goes on
    EXPECT_EQ(display.Timer1EnabledAt(), 5000u);
    display.SetTimer1Enabled(false);
    clock.Advance(1000);
    display.SetTimer1Enabled(true);
    EXPECT_EQ(display.Timer1EnabledAt(), 306000u);
}

}  // namespace
