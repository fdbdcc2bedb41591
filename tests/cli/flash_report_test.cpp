// What korvat-flash leaves behind for people and scripts, checked on whole
// runs in-process against the simulated device on the virtual clock: the
// trace (header, one decoded line per frame, failures marked where they
// happened) and the --json object (parsed, on success, a programming error,
// no device and bad input).

#include "flash_fixture.h"

#include "cli/interruption.h"
#include "image/image_digest.h"
#include "protocol/wire_decoder.h"
#include "json_check.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>

namespace {

// A trace file of this test's own, removed afterwards.
class TTraceFile {
public:
    // The path joins the running test's name and the process id, so test processes running side by
    // side do not share a file. Nothing is created here; the run given --trace writes the file.
    TTraceFile()
    {
        // current_test_info() is null outside a running test, so the object has to be built inside
        // a test body.
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = ::testing::TempDir() + "korvat_trace_" + info->name() + "_" +
                std::to_string(getpid()) + ".txt";
    }
    ~TTraceFile() { std::remove(path_.c_str()); }
    const std::string& Path() const { return path_; }
    // Reads the file afresh on each call. A file that cannot be opened gives an empty vector, so
    // callers check the size before they index.
    std::vector<std::string> Lines() const
    {
        std::ifstream file(path_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::string path_;
};

// One line of the trace after its header, taken apart.
struct TTraceLine {
    double seconds = 0;
    // In the traces checked here '>' is a request sent, '<' what came back, '~' a drain, '!' a
    // failure or stop and '=' the final result.
    char direction = ' ';
    std::string what;
    int attempt = 0;  // 0: none shown
    std::vector<std::uint8_t> bytes;
    // Kept apart from bytes so that a test can require the column itself; result, drain and
    // silence lines have none.
    bool hasBytes = false;
};

// The whole line has to match; otherwise the result is false and *parsed stays as it was. For
// example "0000.150000 > CMD_READ_VERSION   #1  | 0F 0F 00 02 FE 04" gives 0.15 seconds, '>', the
// command name without its padding, attempt 1 and six bytes.
bool ParseTraceLine(const std::string& line, TTraceLine* parsed)
{
    // The description is matched lazily: a greedy group would swallow the padding, the "#N" and
    // the bytes, since both tails are optional. The closing anchor makes the lazy group grow until
    // what is left is a valid tail or nothing.
    static const std::regex FORMAT(
        R"(^(\d{4,}\.\d{6}) ([<>~!=]) (.*?)(?: +#(\d+) *)?(?: +\| ((?:[0-9A-F]{2} )*[0-9A-F]{2}))?$)");
    std::smatch match;
    if (!std::regex_match(line, match, FORMAT)) {
        return false;
    }
    parsed->seconds = std::stod(match[1]);
    parsed->direction = match[2].str()[0];
    parsed->what = match[3];
    parsed->attempt = match[4].matched ? std::stoi(match[4]) : 0;
    parsed->hasBytes = match[5].matched;
    if (parsed->hasBytes) {
        const std::string hex = match[5];
        // Each byte takes three characters, two digits and a space, and the last has no space
        // after it: "0F 0F 00" is eight characters, read at 0, 3 and 6.
        for (std::size_t at = 0; at < hex.size(); at += 3) {
            parsed->bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(at, 2), nullptr, 16)));
        }
    }
    return true;
}

// A line that does not parse fails the test without ending it, and a default entry is still added,
// so the indexes stay in step with the lines after the header.
std::vector<TTraceLine> Body(const std::vector<std::string>& lines)
{
    std::vector<TTraceLine> body;
    for (const std::string& line : lines) {
        if (line.rfind("#", 0) == 0) {
            continue;
        }
        TTraceLine parsed;
        EXPECT_TRUE(ParseTraceLine(line, &parsed)) << "not a trace line: " << line;
        body.push_back(parsed);
    }
    return body;
}

// The line without its time: what two runs should have in common.
std::string Untimed(const std::string& line)
{
    // With no space in the line, find gives npos, and npos + 1 wraps to 0, so the line comes back
    // whole.
    return line.substr(line.find(' ') + 1);
}

// A parse failure is recorded but the members are returned anyway. Callers look them up with
// operator[], which needs a map that is not const and gives a default value for an absent name, so
// the gap shows as a failed comparison.
std::map<std::string, TJsonValue> ParseJson(const std::string& out)
{
    std::map<std::string, TJsonValue> members;
    TJsonReader reader;
    EXPECT_TRUE(reader.Parse(out, &members)) << out << " at " << reader.where();
    return members;
}

class FlashReport : public FlashOnSimulatedUsb {};

// Checks the trace from two sides: the bytes on each line are decoded again as a frame, and the
// payloads of the sent frames are then compared with the device's own record of requests.
TEST_F(FlashReport, TraceOfAFullFastRunHasAHeaderAndOneLinePerFrame)
{
    TTraceFile trace;
    const TFlashRun run = Run({"--fast", "-q", "--trace", trace.Path()});
    ASSERT_EQ(run.status, FLASH_EXIT_OK) << run.err;
    const std::vector<std::string> lines = trace.Lines();
    // Guards the fixed header indexes 0 to 5 below and leaves room for body lines.
    ASSERT_GT(lines.size(), 8u);

    EXPECT_EQ(lines[0], "# korvat-flash trace");
    EXPECT_EQ(lines[1], "# program: " + FlashVersionText());
    EXPECT_EQ(lines[2], "# image sha256: " + ImageDigest(false).sha256 + " (" +
                            ImageDigest(false).covers + ")");
    EXPECT_EQ(lines[3], "# port: USB, serial number KV000001");
    EXPECT_EQ(lines[4], "# line: 9600,N,8,1, fast link");
    EXPECT_TRUE(std::regex_match(lines[5], std::regex(R"(# started: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << lines[5];

    const std::vector<TTraceLine> body = Body(lines);
    ASSERT_FALSE(body.empty());
    std::map<std::string, int> requests;
    std::vector<std::vector<std::uint8_t>> sentPayloads;
    double last = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const TTraceLine& line = body[i];
        SCOPED_TRACE(i);
        EXPECT_GE(line.seconds, last) << "times only grow";
        last = line.seconds;
        EXPECT_NE(line.direction, '!') << line.what;
        // The result line carries no bytes, so it must leave the loop before the frame checks.
        if (line.direction == '=') {
            EXPECT_EQ(i, body.size() - 1) << "the result ends the trace";
            continue;
        }
        ASSERT_TRUE(line.hasBytes) << line.what;
        // The bytes column is a frame of its own, read independently again.
        const std::vector<TWireItem> items = DecodeWire(line.bytes);
        ASSERT_EQ(items.size(), 1u);
        ASSERT_EQ(items[0].kind, TWireItemKind::FRAME);
        // The enter-bootloader text is repeated and numbered as it goes, so its expected attempt
        // is the count so far plus one: the third text has to say #3. This reads the counter
        // before it is raised below. Other frames of an untroubled run, replies included, are at
        // attempt 1.
        EXPECT_EQ(line.attempt, line.direction == '>' && line.what == "enter-bootloader text"
                                    ? requests["enter-bootloader text"] + 1
                                    : 1);
        if (line.direction == '>') {
            // The key is the description up to its first space, so a command counts under its bare
            // name whatever details follow. The enter-bootloader text also needs the separate
            // counter below, under its full wording, because the attempt check reads that one.
            ++requests[line.what.substr(0, line.what.find(' '))];
            if (line.what == "enter-bootloader text") {
                ++requests["enter-bootloader text"];
            } else {
                sentPayloads.push_back(items[0].payload);
                // Has to stop the test here, since the next check reads the following entry.
                ASSERT_LT(i + 1, body.size());
                EXPECT_EQ(body[i + 1].direction, '<') << "every request is answered on the next line";
            }
        }
    }
    EXPECT_EQ(body.back().direction, '=');
    EXPECT_EQ(body.back().what, "Programming Succesfull");
    EXPECT_EQ(requests["enter-bootloader text"], 10);
    EXPECT_EQ(requests["CMD_READ_VERSION"], 1);
    EXPECT_EQ(requests["CMD_ERASE_PROGRAM"], 120);
    EXPECT_GT(requests["CMD_WRITE_PROGRAM"], 0);
    EXPECT_GT(requests["CMD_WRITE_EEPROM"], 0);
    EXPECT_EQ(requests["CMD_FINALIZE"], 1);

    // What the trace says was sent is what the device received, in order.
    std::vector<std::vector<std::uint8_t>> received;
    for (const ksim::RequestRecord& request : Device().Requests()) {
        const std::string text(request.payload.begin(), request.payload.end());
        // The enter-bootloader text was kept out of sentPayloads as well; left in on one side, the
        // two lists could not match.
        if (text != "#KorvatFLASH\r\n") {
            received.push_back(request.payload);
        }
    }
    EXPECT_EQ(sentPayloads, received);
}

TEST_F(FlashReport, TraceMarksEveryMissingReplyTheDrainsAndTheFailure)
{
    // Far more than the requests this run makes before it gives up, so no reply gets through.
    Device().Faults().withholdNextReplies = 1000;
    TTraceFile trace;
    const TFlashRun run = Run({"-q", "--trace", trace.Path()});
    // Not one byte came back: nothing was written.
    EXPECT_EQ(run.status, FLASH_EXIT_NO_DEVICE);
    const std::vector<std::string> lines = trace.Lines();
    // Four attempts of two lines each, a request and its silence, then three drains and one
    // failure: 12 lines.
    constexpr std::size_t TAIL = 4 * 2 + 3 + 1;
    ASSERT_GE(lines.size(), TAIL);

    // The version request four times, each followed by the link's 150 ms
    // without a byte; before each retry the line is drained until quiet
    // (nothing discarded); then the failure.
    std::vector<std::string> expected;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        char line[128];
        // The first attempt has nothing to drain after. Each drain line carries the number of the
        // attempt it comes before, so the drains read #2, #3 and #4.
        if (attempt > 1) {
            std::snprintf(line, sizeof line, "~ %-44s #%d", "drained 0 bytes", attempt);
            expected.push_back(line);
        }
        // The comparison is on exact text, so the 44-column padding counts. The attempt is padded
        // to two columns here because the bytes follow it; the lines that end with the number have
        // no padding after it. The longest line is 70 characters, well within the buffer.
        std::snprintf(line, sizeof line, "> %-44s #%-2d | 0F 0F 00 02 FE 04", "CMD_READ_VERSION",
                      attempt);
        expected.push_back(line);
        std::snprintf(line, sizeof line, "! %-44s #%d", "no byte within the link's wait",
                      attempt);
        expected.push_back(line);
    }
    expected.push_back("! Programming error at version: ERR_NO_ATTEMPTS_LEFT (-5)");
    std::vector<std::string> tail;
    for (auto line = lines.end() - TAIL; line != lines.end(); ++line) {
        tail.push_back(Untimed(*line));
    }
    EXPECT_EQ(tail, expected);

    // 150 ms of silence after the request; the drain waits another 150 ms
    // of quiet before the request goes again.
    TTraceLine request;
    TTraceLine silence;
    TTraceLine drain;
    // The tail opens with request #1, its silence and the drain before attempt 2, so these three
    // lines hold both waits.
    ASSERT_TRUE(ParseTraceLine(lines[lines.size() - TAIL], &request));
    ASSERT_TRUE(ParseTraceLine(lines[lines.size() - TAIL + 1], &silence));
    ASSERT_TRUE(ParseTraceLine(lines[lines.size() - TAIL + 2], &drain));
    // The tolerance is one unit of the trace's last decimal place, which is as close as times read
    // back from text can be held.
    EXPECT_NEAR(silence.seconds - request.seconds, 0.150, 1e-6);
    EXPECT_NEAR(drain.seconds - silence.seconds, 0.150, 1e-6);
}

TEST_F(FlashReport, TraceShowsABadReplyAndTheAttemptThatFollows)
{
    Device().Faults().corruptNextReplies = 1;
    TTraceFile trace;
    const TFlashRun run = Run({"--fast", "-q", "--trace", trace.Path()});
    ASSERT_EQ(run.status, FLASH_EXIT_OK) << run.err;
    const std::vector<TTraceLine> body = Body(trace.Lines());
    std::size_t at = 0;
    // Steps over the header-free lines before the first version request. If there is none, the
    // index ends at the size and the assertion below stops the test before anything is read.
    while (at < body.size() && body[at].what != "CMD_READ_VERSION") {
        ++at;
    }
    ASSERT_LT(at + 2, body.size());
    EXPECT_EQ(body[at].attempt, 1);
    EXPECT_EQ(body[at + 1].direction, '<');
    EXPECT_EQ(body[at + 1].what, "bad checksum");
    EXPECT_EQ(body[at + 1].attempt, 1);
    // The line is drained quiet before the request goes again.
    EXPECT_EQ(body[at + 2].direction, '~');
    EXPECT_EQ(body[at + 2].attempt, 2);
    ASSERT_LT(at + 4, body.size());
    EXPECT_EQ(body[at + 3].what, "CMD_READ_VERSION");
    EXPECT_EQ(body[at + 3].attempt, 2);
    EXPECT_EQ(body[at + 3].bytes, body[at].bytes) << "the same request again";
    EXPECT_EQ(body[at + 4].direction, '<');
    EXPECT_EQ(body[at + 4].attempt, 2);
    // rfind with position 0 can match just at the start, so this asks whether the text begins with
    // "reply ".
    EXPECT_EQ(body[at + 4].what.rfind("reply ", 0), 0u) << body[at + 4].what;
}

TEST_F(FlashReport, JsonOnSuccessReplacesTheResultLine)
{
    const TFlashRun run = Run({"--fast", "--json"});
    ASSERT_EQ(run.status, FLASH_EXIT_OK) << run.err;
    EXPECT_EQ(run.out.find("Programming Succesfull"), std::string::npos) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << "one object, one line";
    auto json = ParseJson(run.out);
    EXPECT_EQ(json["result"].text, "success");
    // Values are compared by their text, so the number 0 reads "0" and a JSON null reads "null".
    EXPECT_EQ(json["exit_code"].text, "0");
    EXPECT_EQ(json["step"].text, "null");
    EXPECT_EQ(json["address"].text, "null");
    EXPECT_EQ(json["result_code"].text, "null");
    EXPECT_EQ(json["result_code_name"].text, "null");
    EXPECT_EQ(json["attempts"].text, "1");
    EXPECT_EQ(json["device_serial"].text, "KV000001");
    EXPECT_EQ(json["port"].text, "USB");
    EXPECT_EQ(json["image_sha256"].text, ImageDigest(false).sha256);
    // The kind is checked too, because the text alone would not tell a number from a quoted
    // string.
    EXPECT_EQ(json["duration_s"].kind, TJsonValue::NUMBER);
    EXPECT_GT(std::stod(json["duration_s"].text), 20.0);
    EXPECT_GT(std::stoull(json["bytes_sent"].text), 10000u);
    EXPECT_GT(std::stoull(json["bytes_received"].text), 1000u);
    EXPECT_NE(run.err.find("upgrading through USB"), std::string::npos)
        << "progress stays on standard error";
}

TEST_F(FlashReport, JsonOnAProgrammingErrorSaysWhereAndWhy)
{
    // The device goes as it handles its 51st request (the version and 50 erases).
    Device().Faults().unplugAfterRequests = 51;
    const TFlashRun run = Run({"--fast", "--json", "-q"});
    ASSERT_EQ(run.status, FLASH_EXIT_PROGRAMMING_ERROR) << run.err;
    auto json = ParseJson(run.out);
    EXPECT_EQ(json["result"].text, "programming error");
    EXPECT_EQ(json["exit_code"].text, "1");
    EXPECT_EQ(json["step"].text, "erase");
    // The version request is the first of the 51, so the last is the 50th erase, index 49 from
    // zero. With 64 bytes to a block that is 512 + 3136 = 3648, written in decimal.
    EXPECT_EQ(json["address"].text, std::to_string(0x200 + 64 * 49));
    EXPECT_EQ(json["result_code"].text, "-1");
    EXPECT_EQ(json["result_code_name"].text, "ERR_LINK");
    // A lost link is not retried, unlike a reply that fails to come: the count stays at one.
    EXPECT_EQ(json["attempts"].text, "1");
    EXPECT_EQ(json["device_serial"].text, "KV000001");
}

TEST_F(FlashReport, JsonWhenNoDeviceIsFound)
{
    ksim::d2xx::SimSetDevices({});
    const TFlashRun run = Run({"--json"});
    ASSERT_EQ(run.status, FLASH_EXIT_NO_DEVICE);
    auto json = ParseJson(run.out);
    EXPECT_EQ(json["result"].text, "no device");
    EXPECT_EQ(json["exit_code"].text, "3");
    EXPECT_EQ(json["step"].text, "null");
    // Zero sets a run that never found a device apart from one that got through at its first try,
    // which reports 1.
    EXPECT_EQ(json["attempts"].text, "0");
    EXPECT_EQ(json["device_serial"].text, "null");
    // A SHA-256 digest written in hexadecimal has 64 digits.
    EXPECT_EQ(json["image_sha256"].text.size(), 64u) << "the image was loaded and checked";
    EXPECT_EQ(json["bytes_sent"].text, "0");
    EXPECT_NE(run.err.find("no device found"), std::string::npos) << run.err;
}

TEST_F(FlashReport, JsonWhenTheInputIsRefused)
{
    const TFlashRun run = Run({"--json", "--hex", "/nonexistent/korvat.hex"});
    ASSERT_EQ(run.status, FLASH_EXIT_USAGE);
    auto json = ParseJson(run.out);
    EXPECT_EQ(json["result"].text, "bad input");
    EXPECT_EQ(json["exit_code"].text, "2");
    EXPECT_EQ(json["image_sha256"].text, "null");
    EXPECT_TRUE(ksim::d2xx::SimCalls().empty()) << "the library was not even asked";
}

// A clock that notes a signal at its Nth sleep, inside a request's wait.
class TSignalOnSleep final : public TClock {
public:
    // The inner clock is held by reference and has to outlive this one.
    TSignalOnSleep(TClock& inner, int sleepsBefore) : inner_(inner), sleepsLeft_(sleepsBefore) {}
    std::uint64_t NowMicros() override { return inner_.NowMicros(); }
    void SleepMicros(std::uint64_t micros) override
    {
        // The count is tested before it drops: with 40, forty sleeps pass and the forty-first
        // notes the signal. It then goes negative, so later sleeps do not note another.
        if (sleepsLeft_-- == 0) {
            // Noted before the sleep is passed on, so the stop is already pending when the waiting
            // code wakes.
            NoteInterruption(INTERRUPT_SIGINT);
        }
        inner_.SleepMicros(micros);
    }

private:
    TClock& inner_;
    int sleepsLeft_;
};

// A stop in the middle of a request: the trace does not blame the device for
// the wait the stop cut short, and its last line names the stop.
TEST_F(FlashReport, AStopMidRequestIsNotTracedAsTheLinesFailure)
{
    const struct {
        const char* name;
        bool fast;
        // These counts depend on how often a run sleeps before the point named, so a change to the
        // link's waits or to the order of requests can move the stop elsewhere, and they must then
        // be found again.
        int sleepsBefore;  // on the virtual clock, found by trying
    } cases[] = {
        {"original timing, at an erase's pause", false, 40},
        {"fast link, waiting for the first erase's reply", true, 36},
        {"fast link, in the middle of that reply", true, 40},
    };
    for (const auto& c : cases) {
        const bool fast = c.fast;
        SCOPED_TRACE(c.name);
        // The three cases share one fixture, so process and simulator state are reset by hand, and
        // the time source is set again after the simulator's reset.
        ResetProcessState();
        ksim::d2xx::SimReset();
        ksim::d2xx::SimSetTimeSource(&VirtualClockNow, &clock);
        // The path is the same in each case, as the test name is; the destructor removes the file
        // at the end of the pass, before the next case uses it.
        TTraceFile trace;
        TSignalOnSleep stopping(clock, c.sleepsBefore);
        TFlashRun run;
        {
            // The block keeps the signalling clock to the run itself, while the result is declared
            // outside so that the checks can read it.
            TScopedClock scoped(stopping);
            std::vector<std::string> args = {"-q", "--json", "--trace", trace.Path()};
            if (fast) {
                args.push_back("--fast");
            }
            run = Run(args);
        }
        // 128 plus 2, the number of SIGINT, as shells report a process ended by that signal.
        EXPECT_EQ(run.status, 130) << run.err;
        const std::vector<std::string> lines = trace.Lines();
        ASSERT_FALSE(lines.empty());
        // Named in the system's words: "SIGINT", or "Ctrl-C or Ctrl-Break" on Windows.
        EXPECT_TRUE(lines.back().ends_with(std::string(" ! stopped by ") +
                                           InterruptionName(INTERRUPT_SIGINT)))
            << lines.back();
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find("no byte within"), std::string::npos) << line;
            EXPECT_EQ(line.find("broken frame"), std::string::npos) << line;
        }
        EXPECT_EQ(ParseJson(run.out)["result"].text, "interrupted");
    }
}

#if !defined(_WIN32)
// A trace that cannot be written is found before anything reaches the device.
TEST_F(FlashReport, ATraceThatCannotBeWrittenStopsBeforeTheDeviceIsTouched)
{
    // /dev/full opens normally and fails on writing with "no space left", so this exercises a
    // failed write and not a failed open.
    const TFlashRun run = Run({"--fast", "--trace", "/dev/full"});
    EXPECT_EQ(run.status, FLASH_EXIT_USAGE) << run.err;
    EXPECT_NE(run.err.find("korvat-flash: cannot write the trace file /dev/full: nothing was "
                           "sent to the device"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(Device().InBootloader()) << "no enter-bootloader text went out";
    EXPECT_EQ(run.out, "");
}
#endif

}  // namespace
