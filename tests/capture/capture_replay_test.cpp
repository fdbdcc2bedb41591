// Capture, then replay, on both routes: the replay goes as the capture did
// and leaves the same device memory; another image stops the replay at its
// first differing write, saying where; a broken capture or another format
// version is refused by every provider with the reader's message.
//
// The USB capture is made in this process against the simulated D2XX
// library on the virtual clock; its replay runs korvat-capture-replay, whose
// process loads the replay library instead. The serial route runs
// korvat-devsim on a pseudo-terminal, and then korvat-devsim --replay.

#include "capture/capture_format.h"
#include "cli/flash_main.h"
#include "support/child_process.h"
#include "support/devsim_process.h"
#include "support/simulated_usb_test.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using std::chrono::seconds;

// The capture's line `number` (from 1).
std::string LineOf(const std::string& path, int number)
{
    std::istringstream text(FileText(path));
    std::string line;
    for (int i = 0; i < number && std::getline(text, line); ++i) {
    }
    return line;
}

// korvat-flash's upgrade in this process; its exit status.
int Flash(std::vector<std::string> args)
{
    args.insert(args.begin(), "korvat-flash");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::ostringstream out;
    std::ostringstream err;
    TFlashOptions options;
    int status = ParseFlashOptions(static_cast<int>(argv.size()), argv.data(), &options, out, err);
    if (status < 0) {
        TFlashIo io{out, err, false};
        status = RunFlashCommand(options, io, "");
    }
    return status;
}

TChildResult Replay(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {KORVAT_CAPTURE_REPLAY_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChild(argv, {{"LD_LIBRARY_PATH", KORVAT_REPLAY_D2XX_DIR}}, seconds(120));
}

// A HEX file that writes two program bytes the embedded image does not.
std::string OtherImage(const TTempDir& dir)
{
    return dir.Write("other.hex", ":020000040000FA\n:02100000AA55EF\n:00000001FF\n");
}

// A replay's "difference at capture line N: ...<expected>XX<seen>YY" message.
struct TDifference {
    int line = 0;  // 0: no such message
    std::string expected;
    std::string seen;
};

TDifference FindDifference(const std::string& err, const std::string& expected,
                           const std::string& seen)
{
    TDifference difference;
    const std::string marker = "difference at capture line ";
    const std::size_t at = err.find(marker);
    if (at == std::string::npos) return difference;
    const std::string rest = err.substr(at + marker.size());
    const std::size_t from = rest.find(expected);
    const std::size_t to = rest.find(seen);
    if (from == std::string::npos || to == std::string::npos || to < from) return difference;
    difference.line = std::stoi(rest);
    difference.expected = rest.substr(from + expected.size(), to - from - expected.size());
    const std::size_t end = rest.find_first_of(" \n", to + seen.size());
    difference.seen = rest.substr(to + seen.size(), end - to - seen.size());
    return difference;
}

class CaptureOnUsb : public SimulatedUsbTest {
protected:
    TTempDir dir;
};

TEST_F(CaptureOnUsb, ReplaysWithTheSameResultAndTheSameDeviceMemory)
{
    const std::string capture = dir.File("usb.capture");
    ASSERT_EQ(Flash({"--fast", "--allow-stand-in", "-q", "--capture", capture}), 0);
    const std::string memory = Device().ToIntelHex();
    const std::string replayed = dir.File("replayed.hex");
    const TChildResult replay = Replay({capture, "--hex-out", replayed});
    EXPECT_EQ(replay.status, 0) << replay.out << replay.err;
    EXPECT_NE(replay.out.find("Programming Succesfull"), std::string::npos) << replay.out;
    EXPECT_NE(replay.out.find("replayed as captured (exit 0)"), std::string::npos) << replay.out;
    EXPECT_EQ(FileText(replayed), memory);
}

TEST_F(CaptureOnUsb, AnotherImageStopsAtTheFirstDifferingWrite)
{
    const std::string capture = dir.File("usb.capture");
    ASSERT_EQ(Flash({"--fast", "--allow-stand-in", "-q", "--capture", capture}), 0);
    const TChildResult replay = Replay({capture, "--", "--hex", OtherImage(dir)});
    EXPECT_EQ(replay.status, 1) << replay.out << replay.err;
    // "libftd2xx (replay): difference at capture line N: expected FT_Write
    // data=XX, seen FT_Write data=YY": the line holds the expected write.
    const TDifference difference =
        FindDifference(replay.err, "expected FT_Write data=", ", seen FT_Write data=");
    ASSERT_GT(difference.line, 0) << replay.err;
    const std::string& expectedBytes = difference.expected;
    const std::string& seenBytes = difference.seen;
    EXPECT_NE(expectedBytes, seenBytes);
    EXPECT_NE(LineOf(capture, difference.line).find(" FT_Write data=" + expectedBytes + " -> "),
              std::string::npos)
        << LineOf(capture, difference.line);
}

TEST(CaptureOnSerial, ReplaysWithTheSameResultAndTheSameDeviceMemory)
{
    TTempDir dir;
    const std::string capture = dir.File("serial.capture");
    const std::string memory = dir.File("device.hex");
    {
        TDevsimProcess devsim({"--baud", "115200", "--hex-out", memory});
        ASSERT_FALSE(devsim.Path().empty());
        ASSERT_EQ(Flash({"--port", devsim.Path(), "--fast", "--allow-stand-in", "-q", "--capture",
                         capture}),
                  0);
        ASSERT_EQ(devsim.Stop(), 0);
    }
    const std::string replayed = dir.File("replayed.hex");
    const TChildResult replay = Replay({capture, "--hex-out", replayed});
    EXPECT_EQ(replay.status, 0) << replay.out << replay.err;
    EXPECT_NE(replay.out.find("replayed as captured (exit 0)"), std::string::npos) << replay.out;
    EXPECT_EQ(FileText(replayed), FileText(memory));
}

TEST(CaptureOnSerial, AnotherImageStopsAtTheFirstDifferingWrite)
{
    TTempDir dir;
    const std::string capture = KORVAT_CAPTURES_DIR "/serial-clean.capture";
    const TChildResult replay = Replay({capture, "--", "--hex", OtherImage(dir)});
    EXPECT_EQ(replay.status, 1) << replay.out << replay.err;
    // "korvat-devsim: replay: difference at capture line N: write: expected
    // XX, seen YY": the line holds the expected write.
    const TDifference difference = FindDifference(replay.err, "write: expected ", ", seen ");
    ASSERT_GT(difference.line, 0) << replay.err;
    const std::string& expectedBytes = difference.expected;
    const int line = difference.line;
    EXPECT_NE(LineOf(capture, line).find(" write data=" + expectedBytes + " -> "), std::string::npos)
        << LineOf(capture, line);
}

// A capture broken one way, and what each provider must say of it.
struct TBrokenCapture {
    const char* what;
    std::string from;  // replaced in the clean USB capture's text
    std::string to;
    std::string message;
};

class BrokenCapture : public testing::TestWithParam<TBrokenCapture> {};

TEST_P(BrokenCapture, EveryProviderRefusesItWithTheReadersMessage)
{
    const TBrokenCapture& c = GetParam();
    TTempDir dir;
    for (const char* route : {"usb", "serial"}) {
        std::string text = FileText(std::string(KORVAT_CAPTURES_DIR "/") + route + "-clean.capture");
        if (c.from.empty()) {
            text = text.substr(0, text.size() / 2);  // cut inside a line
        } else {
            const std::size_t at = text.find(c.from);
            ASSERT_NE(at, std::string::npos) << c.what;
            text.replace(at, c.from.size(), c.to);
        }
        const std::string path = dir.Write(std::string(route) + ".capture", text);
        // The driver reads it first; the providers must refuse it too.
        const TChildResult replay = Replay({path});
        EXPECT_EQ(replay.status, 2) << c.what << " " << route << ": " << replay.err;
        EXPECT_NE(replay.err.find(c.message), std::string::npos) << route << ": " << replay.err;
        if (std::string(route) == "usb") {
            const TChildResult flash = RunChild(
                {KORVAT_FLASH_PATH, "--fast", "--allow-stand-in", "-q"},
                {{"LD_LIBRARY_PATH", KORVAT_REPLAY_D2XX_DIR}, {"KORVAT_REPLAY_CAPTURE", path}},
                seconds(60));
            EXPECT_NE(flash.status, 0) << c.what;
            EXPECT_NE(flash.err.find("libftd2xx (replay): " + path + ": "), std::string::npos)
                << flash.err;
            EXPECT_NE(flash.err.find(c.message), std::string::npos) << flash.err;
            // What is attached is not known when the library failed at once.
            EXPECT_EQ(flash.err.find("FTDI devices are attached"), std::string::npos)
                << flash.err;
        } else {
            const TChildResult devsim = RunChild({KORVAT_DEVSIM_PATH, "--replay", path}, {}, seconds(30));
            EXPECT_EQ(devsim.status, 2) << c.what;
            EXPECT_NE(devsim.err.find("korvat-devsim: " + path + ": "), std::string::npos)
                << devsim.err;
            EXPECT_NE(devsim.err.find(c.message), std::string::npos) << devsim.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenCapture,
    testing::Values(
        TBrokenCapture{"cut inside a line", "", "", "cut short (the file ends inside a line)"},
        TBrokenCapture{"cut after a whole line", "\nend exit 0: Programming Succesfull\n", "\n",
                       "the capture has no \"end\" line: the session was cut short"},
        TBrokenCapture{"a corrupted line", "\nevents\n", "\nevents\n0.000001 write data=0Z -> 0\n",
                       "line 10: data=0Z is not bytes in hex"},
        TBrokenCapture{"a newer format version", "korvat-capture 1\n", "korvat-capture 2\n",
                       "line 1: capture format 2; this program reads 1"},
        TBrokenCapture{"an older format version", "korvat-capture 1\n", "korvat-capture 0\n",
                       "line 1: capture format 0; this program reads 1"}),
    [](const testing::TestParamInfo<TBrokenCapture>& info) {
        std::string name = info.param.what;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// A file without end is no capture: every provider refuses it at its first
// line, within the deadline, instead of reading it into memory.
TEST(EndlessCapture, EveryProviderRefusesDevZeroAtItsFirstLine)
{
    const std::string message = "/dev/zero: line 1: longer than 1048576 bytes: not a capture";
    const TChildResult replay = Replay({"/dev/zero"});
    ASSERT_FALSE(replay.timedOut);
    EXPECT_EQ(replay.status, 2) << replay.err;
    EXPECT_NE(replay.err.find(message), std::string::npos) << replay.err;

    const TChildResult devsim = RunChild({KORVAT_DEVSIM_PATH, "--replay", "/dev/zero"}, {}, seconds(30));
    ASSERT_FALSE(devsim.timedOut);
    EXPECT_EQ(devsim.status, 2);
    EXPECT_NE(devsim.err.find("korvat-devsim: " + message), std::string::npos) << devsim.err;

    const TChildResult flash = RunChild(
        {KORVAT_FLASH_PATH, "--fast", "--allow-stand-in", "-q"},
        {{"LD_LIBRARY_PATH", KORVAT_REPLAY_D2XX_DIR}, {"KORVAT_REPLAY_CAPTURE", "/dev/zero"}},
        seconds(60));
    ASSERT_FALSE(flash.timedOut);
    EXPECT_NE(flash.status, 0);
    EXPECT_NE(flash.err.find("libftd2xx (replay): " + message), std::string::npos) << flash.err;
}

}  // namespace
