// The image analysis behind `korvat-flash info`: which image bytes no pass
// writes, and why; and the HEX check the readers do not make.

#include "app/image_analysis.h"
#include "image/embedded_image.h"
#include "image/hex_warnings.h"
#include "image/image_table.h"

#include <gtest/gtest.h>

#include "support/fresh_process.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// The tests fill the global ImageTable by hand through Add, which appends at imageCount, so the
// order of the calls is the order of the table's entries. That order matters: a later entry can
// replace or pad over an earlier one.
class ImageAnalysis : public FreshProcessTest {
protected:

    // Appends `count` entries from `address` on, all holding `value`.
    static void Add(std::uint32_t address, int count, std::uint8_t value)
    {
        for (int k = 0; k < count; ++k) {
            ImageTable[imageCount] = {address + static_cast<std::uint32_t>(k), value, 1};
            ++imageCount;
        }
    }

    // Keyed by table index, so a comparison does not depend on the order in which the analysis
    // lists the entries.
    static std::map<std::int32_t, TUnwrittenReason> Reasons(const TImageAnalysis& analysis)
    {
        std::map<std::int32_t, TUnwrittenReason> reasons;
        for (const TUnwrittenEntry& entry : analysis.unwritten) {
            reasons[entry.index] = entry.reason;
        }
        return reasons;
    }
};

TEST_F(ImageAnalysis, EmbeddedImage)
{
    ASSERT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), 0);
    const TImageAnalysis analysis = AnalyseImage();
    EXPECT_EQ(analysis.entries, 8470);
    EXPECT_EQ(analysis.runs, 1059);
    // 120 steps of the erase pass, then one step per run for each of the two write passes, whether
    // the run is sent or skipped.
    EXPECT_EQ(analysis.upgradeSteps, 120 + 1059 + 1059);
    // 64 runs of 8 bytes are the 512 bytes below 0x200, which are counted again by reason further
    // down.
    EXPECT_EQ(analysis.programRunsBelowStart, 64);
    // 16 runs of 8 bytes fill the upper EEPROM half, 0xF00080 to 0xF000FF; the 128 bytes of the
    // lower half are the ones listed as unwritten.
    EXPECT_EQ(analysis.eepromRunsSent, 16);
    EXPECT_EQ(analysis.eepromRunsPastEnd, 0);
    EXPECT_TRUE(analysis.programPassWouldWrite);
    // The program pass does one of three things with a run: sends it, skips it for its start
    // address, or skips it as all 0xFF. The three counts must therefore add up to all runs.
    EXPECT_EQ(analysis.programRunsSent + analysis.programRunsBelowStart + analysis.programRunsAllFF,
              analysis.runs);
    ASSERT_EQ(analysis.regions.size(), 4u);
    EXPECT_EQ(analysis.regions[0].first, 0x000000u);
    EXPECT_EQ(analysis.regions[0].last, 0x001FFFu);
    EXPECT_EQ(analysis.regions[3].first, 0xF00000u);
    EXPECT_EQ(analysis.regions[3].last, 0xF000FFu);

    std::map<TUnwrittenReason, int> counts;
    for (const TUnwrittenEntry& entry : analysis.unwritten) {
        ++counts[entry.reason];
    }
    // A reason that never occurred has no key yet; operator[] adds it with 0, so the checks for 0
    // below work.
    EXPECT_EQ(counts[TUnwrittenReason::BOOTLOADER_AREA], 512);
    EXPECT_EQ(counts[TUnwrittenReason::LOWER_EEPROM_HALF], 128);
    EXPECT_EQ(counts[TUnwrittenReason::SUPERSEDED], 0);
    EXPECT_EQ(counts[TUnwrittenReason::PADDING_OVERWRITES], 0);
    EXPECT_EQ(counts[TUnwrittenReason::RUN_STARTS_BELOW], 0);
}

TEST_F(ImageAnalysis, ReasonsOnSmallTables)
{
    using R = TUnwrittenReason;
    // The expected map holds only the entries whose value does not end up in the device, by their
    // index in the order of the Add calls. An index left out means that the value is written, or
    // that the memory holds it anyway.
    struct TCase {
        const char* name;
        // A plain function pointer is enough, because the lambdas capture nothing and Add is
        // static.
        void (*fill)();
        std::map<std::int32_t, R> expected;
    };
    // Example for padding over 0xFF: entries 0 and 1 form a run at 0x1010. Entry 2 then starts a
    // run at 0x100E, padded with 0xFF up to 0x1015, which covers both. Entry 0 was 0xFF and loses
    // nothing; entry 1 loses its 0x01 and is the only one listed.
    const TCase cases[] = {
        {"a run from 0x1FC reaching past 0x200 is skipped whole",
         [] { Add(0x1FC, 8, 0x00); },
         {{0, R::BOOTLOADER_AREA}, {1, R::BOOTLOADER_AREA}, {2, R::BOOTLOADER_AREA},
          {3, R::BOOTLOADER_AREA}, {4, R::RUN_STARTS_BELOW}, {5, R::RUN_STARTS_BELOW},
          {6, R::RUN_STARTS_BELOW}, {7, R::RUN_STARTS_BELOW}}},
        {"a later entry for the same address wins",
         [] { Add(0x400, 2, 0x11); Add(0x400, 2, 0x22); },
         {{0, R::SUPERSEDED}, {1, R::SUPERSEDED}}},
        {"a later short run's padding covers an earlier byte",
         [] { Add(0x1002, 1, 0x55); Add(0x1000, 2, 0x66); },
         {{0, R::PADDING_OVERWRITES}}},
        {"padding over a byte that is 0xFF anyway changes nothing",
         [] { Add(0x1010, 1, 0xFF); Add(0x1011, 1, 0x01); Add(0x100E, 1, 0x01); },
         {{1, R::PADDING_OVERWRITES}}},
        {"a run from the lower EEPROM half is skipped whole",
         [] { Add(0xF0007C, 8, 0x33); },
         {{0, R::LOWER_EEPROM_HALF}, {1, R::LOWER_EEPROM_HALF}, {2, R::LOWER_EEPROM_HALF},
          {3, R::LOWER_EEPROM_HALF}, {4, R::EEPROM_RUN_STARTS_LOW}, {5, R::EEPROM_RUN_STARTS_LOW},
          {6, R::EEPROM_RUN_STARTS_LOW}, {7, R::EEPROM_RUN_STARTS_LOW}}},
        {"the upper EEPROM half is written, twice over",
         [] { Add(0xF00080, 2, 0x01); Add(0xF00080, 2, 0x02); },
         {{0, R::SUPERSEDED}, {1, R::SUPERSEDED}}},
        {"all-0xFF runs: fine where erased, listed where not",
         [] { Add(0x400, 8, 0xFF); Add(0x300000, 2, 0xFF); Add(0x600, 1, 0x00); },
         {{8, R::ALL_FF_SKIPPED}, {9, R::ALL_FF_SKIPPED}}},
        {"an all-0xFF run leaves an earlier value in place",
         [] { Add(0x800, 2, 0x12); Add(0x800, 2, 0xFF); },
         {{2, R::ALL_FF_SKIPPED}, {3, R::ALL_FF_SKIPPED}}},
        {"an earlier all-0xFF entry is superseded by a later written one",
         [] { Add(0x800, 1, 0xFF); Add(0x800, 1, 0x12); },
         {{0, R::SUPERSEDED}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting the count is enough to empty the table, as Add overwrites from index 0 again.
        imageCount = 0;
        c.fill();
        EXPECT_EQ(Reasons(AnalyseImage()), c.expected);
    }
}

// Entry 0 at 0x1002 is covered by the padding of the run that entries 1 and 2 form at 0x1000, so
// the run's address is named. Entry 3 is replaced by entry 4 at the same address, so that entry's
// index is named.
TEST_F(ImageAnalysis, SupersedingEntryAndPaddingRunAreNamed)
{
    Add(0x1002, 1, 0x55);
    Add(0x1000, 2, 0x66);
    Add(0x2000, 1, 0x01);
    Add(0x2000, 1, 0x02);
    const TImageAnalysis analysis = AnalyseImage();
    ASSERT_EQ(analysis.unwritten.size(), 2u);
    EXPECT_EQ(analysis.unwritten[0].byRun, 0x1000u);
    EXPECT_EQ(analysis.unwritten[1].index, 3);
    EXPECT_EQ(analysis.unwritten[1].byIndex, 4);
}

TEST_F(ImageAnalysis, NothingForTheProgramPassIsSeen)
{
    // Below 0x200, and all 0xFF (which only the EEPROM pass sends).
    Add(0x100, 8, 0x00);
    Add(0xF00080, 8, 0xFF);
    const TImageAnalysis analysis = AnalyseImage();
    EXPECT_FALSE(analysis.programPassWouldWrite);
    EXPECT_EQ(analysis.eepromRunsSent, 1);
}

// A record line with its checksum computed, or off by one when `corrupt`.
std::string Record(int offset, int type, const std::vector<int>& data, bool corrupt = false)
{
    // The checksum makes the low byte of the whole record's sum zero. For offset 0x10, type 0 and
    // data 1, 2, 3, 4 the sum is 4 + 0x10 + 10 = 0x1E, so the checksum is 0xE2, or 0xE3 when
    // corrupt.
    int sum = static_cast<int>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
    // The longest text is the nine characters of the record's head and its NUL, as long as the
    // offset fits in four digits.
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                  static_cast<unsigned>(offset), static_cast<unsigned>(type));
    std::string line = text;
    for (int byte : data) {
        std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(byte));
        line += text;
        sum += byte;
    }
    // The outer mask turns 256 into 00 when the sum's low byte is already zero.
    std::snprintf(text, sizeof text, "%02X",
                  static_cast<unsigned>((256 - (sum & 0xFF) + (corrupt ? 1 : 0)) & 0xFF));
    return line + text;
}

TEST(HexCheck, WrongChecksumsAndDroppedOddBytes)
{
    const std::vector<std::string> lines = {
        Record(0x0000, 0, {1, 2, 3, 4}),                // 1: good
        Record(0x0010, 0, {1, 2, 3, 4}, true),          // 2: wrong checksum
        Record(0x0020, 0, {0xAA, 0xBB, 0xCC}),          // 3: odd: 0xCC at 0x22 dropped
        Record(0x0000, 4, {0x00, 0x30}),                // 4: upper 0x0030
        Record(0x0000, 1, {0x11, 0x22, 0x33}),          // 5: data line, whatever its type
        Record(0x0000, 4, {0x00, 0x03}),                // 6: upper 0x0003
        Record(0x0000, 0, {0x11, 0x22, 0x33}),          // 7: at 0x30000: never stored
        "not a record",                                 // 8: not judged
        Record(0x0000, 1, {}),                          // 9: end
        Record(0x0000, 0, {1}, true),                   // 10: after the end: not read
    };
    const std::vector<THexWarning> warnings = CheckHexLines(lines);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0].kind, THexWarningKind::BAD_CHECKSUM);
    EXPECT_EQ(warnings[0].line, 2);
    // The cast makes the expected value wrap from 0xFF to 0x00, as the corrupt record's checksum
    // does.
    EXPECT_EQ(warnings[0].found, static_cast<std::uint8_t>(warnings[0].expected + 1));
    EXPECT_EQ(warnings[1].kind, THexWarningKind::ODD_LENGTH);
    EXPECT_EQ(warnings[1].line, 3);
    EXPECT_EQ(warnings[1].address, 0x22u);
    EXPECT_EQ(warnings[1].value, 0xCC);
    EXPECT_EQ(warnings[2].kind, THexWarningKind::ODD_LENGTH);
    EXPECT_EQ(warnings[2].line, 5);
    EXPECT_EQ(warnings[2].address, 0x300002u);
    EXPECT_EQ(warnings[2].value, 0x33);
}

TEST(HexCheck, EmbeddedImageIsClean)
{
    EXPECT_TRUE(CheckHexLines(EmbeddedFirmwareLines()).empty());
}

}  // namespace
