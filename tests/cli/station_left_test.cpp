// A station's LEFT column for a fast run, from what its worker (korvat-flash
// --worker-events, run here in this process on the virtual clock) sends:
// nothing while the line's rate is still unknown, then the time the run
// really has left, at the rate the device's line runs at.

#include "flash_fixture.h"

#include "cli/station_display.h"
#include "cli/terminal_display.h"
#include "station/worker_protocol.h"

#include <streambuf>
#include <string>
#include <vector>

namespace {

// Standard output's lines, each with the clock's time as it ended.
class TTimedLines final : public std::streambuf {
public:
    struct TLine {
        std::uint64_t at;
        std::string text;
    };
    std::vector<TLine> lines;

protected:
    int overflow(int c) override
    {
        if (c == '\n') {
            lines.push_back({NowMicros(), pending_});
            pending_.clear();
        } else if (c != traits_type::eof()) {
            pending_.push_back(static_cast<char>(c));
        }
        return c == traits_type::eof() ? 0 : c;
    }

private:
    std::string pending_;
};

// The LEFT cell of a table line: right-aligned under its heading.
std::string LeftCell(const std::string& line)
{
    const std::string header = TStationDisplay::FormatRow(100, nullptr);
    const std::size_t end = header.find("LEFT") + 4;
    std::string cell = line.size() >= end ? line.substr(end - 6, 6) : "";
    cell.erase(0, cell.find_first_not_of(' ') == std::string::npos ? cell.size()
                                                                     : cell.find_first_not_of(' '));
    return cell;
}

class StationLeft : public FlashOnSimulatedUsb {};

TEST_F(StationLeft, AFastRunShowsTheTimeItReallyHasLeft)
{
    struct TCase {
        const char* name;
        std::uint32_t baud;    // the device's line; the host sets 9600
        const char* firstLeft;  // the LEFT cell once it is known
    };
    const TCase cases[] = {
        {"a line at 9600", 9600, "0:22"},
        {"a line at 115200, once shown as 0:22", 115200, "0:03"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(LoadScenario("baud = " + std::to_string(c.baud) + "\n"));

        const char* argv[] = {"korvat-flash", "--fast", "--worker-events", "--quiet"};
        TFlashOptions options;
        std::ostringstream parseOut;
        std::ostringstream err;
        ASSERT_LT(ParseFlashOptions(4, argv, &options, parseOut, err), 0) << err.str();
        TTimedLines timed;
        std::ostream out(&timed);
        TFlashIo io{out, err, false};
        ASSERT_EQ(RunFlashCommand(options, io, ""), 0) << err.str();

        // The slot's row as the supervisor keeps it, after each line.
        TSlotStatus row;
        row.label = "A1";
        row.serial = "KV000001";
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        bool versionRead = false;
        std::string firstLeft;
        std::uint64_t firstLeftAt = 0;
        double firstLeftSeconds = 0;
        for (const TTimedLines::TLine& line : timed.lines) {
            const TWorkerLine read = ParseWorkerLine(line.text);
            if (read.kind == TWorkerLine::TKind::PHASE) {
                row.step = read.phase;
                begin = begin == 0 ? line.at : begin;
                versionRead = versionRead || read.phase == "erase";
                continue;
            }
            if (read.kind != TWorkerLine::TKind::PROGRESS) {
                continue;
            }
            end = line.at;
            row.steps = read.progress.steps;
            row.totalSteps = read.progress.total;
            row.leftSeconds = read.progress.leftSeconds;
            const std::string table = TStationDisplay::FormatRow(100, &row);
            if (!versionRead) {
                EXPECT_EQ(LeftCell(table), "") << "before the rate shows: " << table;
            } else if (firstLeft.empty() && row.leftSeconds >= 0.0) {
                firstLeft = LeftCell(table);
                firstLeftAt = line.at;
                firstLeftSeconds = row.leftSeconds;
                std::printf("[ virtual  ] %s: %s\n", c.name, table.c_str());
            }
        }
        EXPECT_EQ(firstLeft, c.firstLeft);
        // The end it foretells is the run's, within 7 % of the run.
        const double foretold = static_cast<double>(firstLeftAt) + firstLeftSeconds * 1e6;
        EXPECT_NEAR(foretold, static_cast<double>(end), 0.07 * static_cast<double>(end - begin));
    }
}

}  // namespace
