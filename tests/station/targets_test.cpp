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

TEST(StationTargets, SlotsFile)
{
    TTempFile file("slots", ".txt");
    std::ofstream(file.Path()) << "# bench\nA1 = 1-1.1\n\n  B8=1-1.4 # corner\n";
    std::map<std::string, std::string> labels;
    std::string why;
    ASSERT_TRUE(LoadSlotsFile(file.Path(), &labels, &why)) << why;
    EXPECT_EQ(labels, (std::map<std::string, std::string>{{"1-1.1", "A1"}, {"1-1.4", "B8"}}));

    const struct {
        const char* text;
        const char* reason;
    } bad[] = {
        {"A1 1-1.1\n", ":1: expected 'LABEL = PLACE'"},
        {"A1 = 1-1.1\nA1 = 1-1.2\n", ":2: the label A1 is given twice"},
        {"A1 = 1-1.1\nA2 = 1-1.1\n", ":2: the place 1-1.1 is given twice"},
        {"= 1-1.1\n", ":1: expected"},
    };
    for (const auto& each : bad) {
        std::ofstream(file.Path()) << each.text;
        labels.clear();
        EXPECT_FALSE(LoadSlotsFile(file.Path(), &labels, &why)) << each.text;
        EXPECT_NE(why.find(each.reason), std::string::npos) << why;
    }
}

}  // namespace

namespace {

// A slots file is read within its limits, never whole and then judged.
TEST(StationTargets, SlotsFilePastItsLimitsIsRefusedWithoutReadingOn)
{
    TTempFile file("slots_limits", ".txt");
    std::map<std::string, std::string> labels;
    std::string why;
    const std::string entry = "A1 = 1-1.1 # ";
    std::ofstream(file.Path()) << entry << std::string(SLOTS_LINE_MAX - entry.size(), 'x') << "\n";
    EXPECT_TRUE(LoadSlotsFile(file.Path(), &labels, &why)) << "a line of the limit: " << why;

    labels.clear();
    std::ofstream(file.Path()) << "A1 = 1-1.1\n" << std::string(SLOTS_LINE_MAX + 1, 'x') << "\n";
    EXPECT_FALSE(LoadSlotsFile(file.Path(), &labels, &why));
    EXPECT_EQ(why, file.Path() + ":2: the line is longer than 4096 bytes");

    // Comments only, each line short, the whole past the file's limit.
    labels.clear();
    {
        std::ofstream out(file.Path());
        const std::string comment = "# " + std::string(62, 'c') + "\n";
        for (std::size_t written = 0; written <= SLOTS_FILE_MAX; written += comment.size()) {
            out << comment;
        }
    }
    EXPECT_FALSE(LoadSlotsFile(file.Path(), &labels, &why));
    EXPECT_EQ(why, file.Path() + ": larger than 1024 KiB (a slots file holds a line for each place)");
}

#ifndef _WIN32
// A sparse file of a gigabyte without a line end costs its first 4 kB.
TEST(StationTargets, SparseSlotsFileIsRefusedAtItsFirstLine)
{
    TTempFile file("slots_sparse", ".txt");
    std::ofstream(file.Path()).close();
    std::filesystem::resize_file(file.Path(), std::uintmax_t{1} << 30);
    std::map<std::string, std::string> labels;
    std::string why;
    EXPECT_FALSE(LoadSlotsFile(file.Path(), &labels, &why));
    EXPECT_EQ(why, file.Path() + ":1: the line is longer than 4096 bytes");
}
#endif

}  // namespace
