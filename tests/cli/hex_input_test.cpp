// --hex read strictly (the default) and with --lenient-hex, through the whole
// program in-process against the simulated device: a refused file sends
// nothing and names its physical line; a lenient reading takes what the
// window would, with the findings as warnings.

#include "flash_fixture.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>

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

TEST_F(HexInput, LenientReadingStillRefusesWhatTheWindowRefuses)
{
    // A 3 MB line is read in pieces; the report counts it as one line.
    const std::string path = Write(":020400000102F7\n:" + std::string(3'000'000, '0') + "\n");
    const TFlashRun run = Run({"info", "--hex", path, "--lenient-hex"});
    EXPECT_EQ(run.status, FLASH_EXIT_USAGE);
    EXPECT_NE(run.err.find(path + ":2: line longer than 398 characters"), std::string::npos)
        << run.err;
}

}  // namespace
