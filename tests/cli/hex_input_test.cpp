// --hex read strictly (the default) and with --lenient-hex, through the whole
// program in-process against the simulated device: a refused file sends
// nothing and names its physical line; a lenient reading takes what the
// window would, with the findings as warnings.

#include "flash_fixture.h"

#include <unistd.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class HexInput : public FlashOnSimulatedUsb {
protected:
    void SetUp() override
    {
        FlashOnSimulatedUsb::SetUp();
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::path(testing::TempDir()) /
               (std::string("hex_input_") + test->name() + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir_);
        FlashOnSimulatedUsb::TearDown();
    }
    std::string Write(const std::string& content)
    {
        const std::string path = (dir_ / "extra.hex").string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::filesystem::path dir_;
};

struct TStrictCase {
    const char* name;
    const char* content;
    const char* where;  // ":LINE: reason" after the file's name
};

const TStrictCase STRICT_CASES[] = {
    {"wrong checksum",
     ":020000040000FA\n:10100000000102030405060708090A0B0C0D0E0F00\n:00000001FF\n",
     ":2: record checksum 0x00 is wrong, expected 0x68"},
    {"non-hex characters", ":10101000ZZZZ02030405060708090A0B0C0D0E0F00\n:00000001FF\n",
     ":1: non-hex character 'Z' in the record (column 10)"},
    {"type 02 record", ":020000021000EC\n:020400000102F7\n:00000001FF\n",
     ":1: record type 02 is not supported (only 00, 01 and 04)"},
    {"two extended-address records", ":020000040000FA\n:0200000400F00A\n:020400000102F7\n:00000001FF\n",
     ":2: the extended-address record on line 1 is followed by a record of type 04"},
    {"text after the end", ":020400000102F7\n:00000001FF\ngarbage\n",
     ":3: text after the end record (line 2)"},
    {"empty file", "", ": the file is empty"},
    {"nothing stored", ":00000001FF\n", ": no data records"},
};

TEST_F(HexInput, StrictReadingRefusesAndSendsNothing)
{
    for (const TStrictCase& c : STRICT_CASES) {
        SCOPED_TRACE(c.name);
        ksim::d2xx::SimReset();
        const std::string path = Write(c.content);
        const TFlashRun run = Run({"--hex", path});
        EXPECT_EQ(run.status, FLASH_EXIT_USAGE);
        EXPECT_NE(run.err.find("korvat-flash: " + path + c.where), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nothing was sent to the device"), std::string::npos) << run.err;
        EXPECT_TRUE(ksim::d2xx::SimCalls().empty()) << "the library was not even asked";

        const TFlashRun info = Run({"info", "--hex", path});
        EXPECT_EQ(info.status, FLASH_EXIT_USAGE);
        EXPECT_NE(info.err.find(path + c.where), std::string::npos) << info.err;
        EXPECT_EQ(info.err.find("nothing was sent"), std::string::npos) << "info sends nothing";
    }
}

TEST_F(HexInput, LenientReadingTakesWhatTheWindowWouldWithWarnings)
{
    // The bad checksum is not read; the record's bytes are in the image.
    // (info needs no device, so this holds in a process that has already
    // connected; the table itself is compared with the window's reading in
    // the image tests.)
    const std::string path =
        Write(":020000040000FA\n:10100000000102030405060708090A0B0C0D0E0F00\n:00000001FF\n"
              ":0410200001020304C2\n");
    const TFlashRun run = Run({"info", "--hex", path, "--lenient-hex"});
    EXPECT_EQ(run.status, FLASH_EXIT_OK) << run.err;
    EXPECT_EQ(run.err, "korvat-flash: warning: " + path +
                           ":2: record checksum 0x00 is wrong, expected 0x68\n"
                           "korvat-flash: warning: " + path +
                           ":4: text after the end record (line 3)\n");
    EXPECT_NE(run.out.find("Image: 8486 entries"), std::string::npos) << run.out;
    EXPECT_TRUE(ksim::d2xx::SimCalls().empty());
}

TEST_F(HexInput, LenientReadingOfDamagedRecordsDoesNotSayTheyHoldNoData)
{
    // Every record's checksum is wrong: the window stores their bytes all the same.
    const std::string path =
        Write(":0410000001020304FF\n:0410040005060708FF\n:00000001FF\n");
    const TFlashRun run = Run({"info", "--hex", path, "--lenient-hex"});
    EXPECT_EQ(run.status, FLASH_EXIT_OK) << run.err;
    EXPECT_EQ(run.err.find("no data records"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("stores no image bytes"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(path + ":2: record checksum"), std::string::npos) << run.err;
}

#if !defined(_WIN32)
// A FIFO or a pipe can be read once: a second open of a FIFO waits for a
// writer that has gone, and a pipe's second reading finds nothing.
TEST_F(HexInput, AFifoOrAPipeIsReadOnce)
{
    const std::string good = ":020000040000FA\n:0410000001020304E2\n:00000001FF\n";
    const struct {
        const char* name;
        bool fifo;  // else a pipe, named /dev/fd/N
        std::vector<std::string> args;
        const char* expected;  // on standard output
    } cases[] = {
        {"FIFO, upgrade", true, {"--fast", "-q"}, "Programming Succesfull"},
        {"FIFO, info, lenient", true, {"info", "--lenient-hex"}, "entries"},
        {"pipe, upgrade, lenient", false, {"--fast", "-q", "--lenient-hex"}, "Programming Succesfull"},
        {"pipe, info", false, {"info"}, "entries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetProcessState();
        ksim::d2xx::SimReset();
        ksim::d2xx::SimSetTimeSource(&VirtualClockNow, &clock);
        std::string path;
        int fds[2] = {-1, -1};
        if (c.fifo) {
            path = (dir_ / "fifo.hex").string();
            std::filesystem::remove(path);
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else {
            ASSERT_EQ(::pipe(fds), 0);
            path = "/dev/fd/" + std::to_string(fds[0]);
        }
        // The writer writes once and goes, as `cat good.hex > fifo &` does.
        std::thread writer([&] {
            const int fd = c.fifo ? ::open(path.c_str(), O_WRONLY) : fds[1];
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::write(fd, good.data(), good.size()), static_cast<ssize_t>(good.size()));
            ::close(fd);
        });
        std::vector<std::string> args = c.args;
        args.push_back("--hex");
        args.push_back(path);
        const TFlashRun run = Run(args);
        writer.join();
        if (!c.fifo) {
            ::close(fds[0]);
        }
        EXPECT_EQ(run.status, FLASH_EXIT_OK) << run.err;
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find("empty"), std::string::npos) << run.err;
    }
}
#endif

TEST_F(HexInput, LenientReadingStillRefusesWhatTheWindowRefuses)
{
    // A line of 600 is read in pieces, as the window reads it; the report
    // counts it as one line. A 3 MB line is no HEX record at all: the read
    // stops at its first 1 KiB.
    const struct {
        std::size_t length;
        const char* reason;
    } cases[] = {
        {600, ":2: line longer than 398 characters"},
        {3'000'000, ":2: line longer than 1024 characters: not an Intel HEX record"},
    };
    for (const auto& c : cases) {
        const std::string path = Write(":020400000102F7\n:" + std::string(c.length, '0') + "\n");
        const TFlashRun run = Run({"info", "--hex", path, "--lenient-hex"});
        EXPECT_EQ(run.status, FLASH_EXIT_USAGE);
        EXPECT_NE(run.err.find(path + c.reason), std::string::npos) << run.err;
    }
}

}  // namespace
