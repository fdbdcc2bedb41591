// The targets' names on their own: the USB place of a tty and the slots
// file that gives places the operators' labels.

#include "station/targets.h"
#include "support/temp_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

// The place is the directory name just above the USB interface, the part with a colon: in the
// first case "1-1.4:1.0" sits under "1-1.4", so the hub "1-1" further up is not the answer. A path
// with no USB part, or an empty one, gives an empty place.
TEST(StationTargets, UsbPortPathOfATty)
{
    const struct {
        const char* sysPath;
        const char* place;
    } cases[] = {
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4:1.0/ttyUSB0/tty/ttyUSB0",
         "1-1.4"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/ttyUSB1/tty/ttyUSB1", "3-2"},
        {"/sys/devices/virtual/tty/ttyS0", ""},
        {"", ""},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(UsbPortPathOf(each.sysPath), each.place) << each.sysPath;
    }
}

// The map is keyed by place, not by label, so the line "A1 = 1-1.1" comes back as {"1-1.1", "A1"}.
TEST(StationTargets, SlotsFile)
{
    TTempFile file("slots", ".txt");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load reads it.
    std::ofstream(file.Path()) << "# bench\nA1 = 1-1.1\n\n  B8=1-1.4 # corner\n";
    const TResult<std::map<std::string, std::string>> labels = LoadSlotsFile(file.Path());
    ASSERT_TRUE(labels) << labels.Problem().Text();
    EXPECT_EQ(labels.Value(), (std::map<std::string, std::string>{{"1-1.1", "A1"}, {"1-1.4", "B8"}}));

    const struct {
        const char* text;
        const char* reason;
    } bad[] = {
        {"A1 1-1.1\n", ":1: expected 'LABEL = PLACE'"},
        {"A1 = 1-1.1\nA1 = 1-1.2\n", ":2: the label A1 is given twice"},
        {"A1 = 1-1.1\nA2 = 1-1.1\n", ":2: the place 1-1.1 is given twice"},
        {"= 1-1.1\n", ":1: expected"},
    };
    // A duplicate is reported at its second line, hence ":2". Only part of the message is
    // compared, because the path of the temporary file differs.
    for (const auto& each : bad) {
        std::ofstream(file.Path()) << each.text;
        const TResult<std::map<std::string, std::string>> refused = LoadSlotsFile(file.Path());
        ASSERT_FALSE(refused) << each.text;
        const std::string why = refused.Problem().Text();
        EXPECT_NE(why.find(each.reason), std::string::npos) << why;
    }
}

}  // namespace

namespace {

// A slots file is read within its limits, never whole and then judged.
TEST(StationTargets, SlotsFilePastItsLimitsIsRefusedWithoutReadingOn)
{
    TTempFile file("slots_limits", ".txt");
    const std::string entry = "A1 = 1-1.1 # ";
    // The entry's 13 characters count towards the limit and the line end does not: 4096 - 13 =
    // 4083 fillers make a line of exactly 4096 bytes.
    std::ofstream(file.Path()) << entry << std::string(SLOTS_LINE_MAX - entry.size(), 'x') << "\n";
    const auto atLimit = LoadSlotsFile(file.Path());
    EXPECT_TRUE(atLimit) << "a line of the limit: " << atLimit.Problem().Text();

    std::ofstream(file.Path()) << "A1 = 1-1.1\n" << std::string(SLOTS_LINE_MAX + 1, 'x') << "\n";
    const auto longLine = LoadSlotsFile(file.Path());
    ASSERT_FALSE(longLine);
    EXPECT_EQ(longLine.Problem().Text(), file.Path() + ":2: the line is longer than 4096 bytes");

    // Comments only, each line short, the whole past the file's limit.
    {
        // The inner block closes the stream before the load. Each comment is 65 bytes, and "<="
        // carries the total past the limit: 16132 lines make 1048580 bytes, 4 over 1024 KiB.
        std::ofstream out(file.Path());
        const std::string comment = "# " + std::string(62, 'c') + "\n";
        for (std::size_t written = 0; written <= SLOTS_FILE_MAX; written += comment.size()) {
            out << comment;
        }
    }
    const auto large = LoadSlotsFile(file.Path());
    ASSERT_FALSE(large);
    EXPECT_EQ(large.Problem().Text(),
              file.Path() + ": larger than 1024 KiB (a slots file holds a line for each place)");
}

#ifndef _WIN32
// A sparse file of a gigabyte without a line end costs its first 4 kB.
TEST(StationTargets, SparseSlotsFileIsRefusedAtItsFirstLine)
{
    TTempFile file("slots_sparse", ".txt");
    std::ofstream(file.Path()).close();
    std::filesystem::resize_file(file.Path(), std::uintmax_t{1} << 30);
    const auto sparse = LoadSlotsFile(file.Path());
    ASSERT_FALSE(sparse);
    EXPECT_EQ(sparse.Problem().Text(), file.Path() + ":1: the line is longer than 4096 bytes");
}
#endif

}  // namespace
