// The record rules shared by both readers, driven through the memo reader
// (LoadEmbeddedImage on given lines), and the reader's bounds on short lines.

#include "image/embedded_image.h"
#include "image/hex_record.h"
#include "image/image_table.h"
#include "image_test_support.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// One scenario for LoadEmbeddedImage: the lines to read, the value it must return and the complete
// table afterwards. The line in each entry counts from 1 over the given lines, extended records
// included.
struct TRecordCase {
    const char* name;
    std::vector<std::string> lines;
    int result;
    std::vector<ImageEntry> entries;
};

std::string LongRecordLine()
{
    // Length 0xFF, 255 bytes of data: 521 characters, more than a line buffer.
    std::vector<std::uint8_t> data(255);
    // Byte i holds the value i, so in the expected entries address and value are the same number.
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i);
    }
    return Data(0x0000, data);
}

// Pair k takes characters 9 + 4k to 12 + 4k, counted from 0. Pair 96 ends at 396 and still fits;
// pair 97 would need 397 to 400, past the last kept index 398. That leaves 97 pairs, or 194
// entries.
std::vector<ImageEntry> LongRecordEntries()
{
    // Pairs whose four characters lie within the first 399: k = 0 to 96.
    std::vector<ImageEntry> entries;
    for (std::uint32_t i = 0; i < 194; ++i) {
        entries.push_back({i, static_cast<std::uint16_t>(i), 1});
    }
    return entries;
}

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const TRecordCase& c, std::ostream* out) { *out << c.name; }

// Lines made by the helpers have correct checksums; the literal ones break a rule on purpose. The
// upper digits and the offset are parsed as one text, so a bad digit also cuts off what follows
// it: upper "001X" before offset "0010" gives address 0x1, not 0x10010. Bytes are stored in pairs:
// ":08000000AABBCC" claims eight bytes, but after the nine header characters only AABB forms a
// whole pair, and CC is dropped. The skip at 0x30000 looks at the start address of a record, so a
// record starting at 0x30002 is stored.
const std::vector<TRecordCase> RECORD_CASES = {
    {"DataBeforeAnyExtendedRecordIsStoredAtItsOffset",
     {Data(0x0010, {0x01, 0x02, 0x03, 0x04})},
     0,
     {{0x10, 0x01, 1}, {0x11, 0x02, 1}, {0x12, 0x03, 1}, {0x13, 0x04, 1}}},
    {"ExtendedRecordSetsTheUpperAddressAndLineNumbersCountEveryLine",
     {Data(0x0000, {0x11, 0x22}), Extended(0x00F0), Data(0x0020, {0xAA, 0xBB}), Data(0x0030, {0xCC, 0xDD})},
     0,
     {{0x0, 0x11, 1}, {0x1, 0x22, 1}, {0xF00020, 0xAA, 3}, {0xF00021, 0xBB, 3}, {0xF00030, 0xCC, 4},
      {0xF00031, 0xDD, 4}}},
    {"RecordAtExactly0x30000StoresNothing",
     {Extended(0x0003), Data(0x0000, {0xAA, 0xBB}), Data(0x0002, {0xCC, 0xDD})},
     0,
     {{0x30002, 0xCC, 3}, {0x30003, 0xDD, 3}}},
    {"RecordAt0x300000IsStored",
     {Extended(0x0030), Data(0x0000, {0xAA, 0xBB})},
     0,
     {{0x300000, 0xAA, 2}, {0x300001, 0xBB, 2}}},
    {"OddLengthDropsTheLastByteAndLengthsOneAndZeroStoreNothing",
     {Data(0x0100, {0x01, 0x02, 0x03}), Data(0x0200, {0x09}), Data(0x0300, {})},
     0,
     {{0x100, 0x01, 1}, {0x101, 0x02, 1}}},
    {"LineAfterExtendedRecordIsDataWhateverItsType",
     {Extended(0x0020), END_RECORD_LINE, Extended(0x0020), Record(5, 0x0004, {0x12, 0x34}),
      Data(0x0008, {0x56, 0x78})},
     0,
     {{0x200004, 0x12, 4}, {0x200005, 0x34, 4}, {0x200008, 0x56, 5}, {0x200009, 0x78, 5}}},
    {"AtExactly0x30000EvenTheLineAfterAnExtendedRecordStoresNothing",
     {Extended(0x0003), Record(1, 0x0000, {0xAA, 0xBB})},
     0,
     {}},
    {"ExtendedRecordOnTheLastLineEndsTheReading", {Data(0x0000, {0x01, 0x02}), Extended(0x0030)}, 0,
     {{0x0, 0x01, 1}, {0x1, 0x02, 1}}},
    {"OtherRecordTypesStoreNothingAndKeepTheUpperDigits",
     {Extended(0x0030), Data(0x0000, {0x01, 0x02}), Record(2, 0, {0x10, 0x00}), Record(3, 0, {0, 0, 0, 0}),
      Record(5, 0, {0, 0, 0x12, 0x34}), Record(0x0A, 0, {0xEE, 0xEE}), Data(0x0010, {0x03, 0x04})},
     0,
     {{0x300000, 0x01, 2}, {0x300001, 0x02, 2}, {0x300010, 0x03, 7}, {0x300011, 0x04, 7}}},
    {"EndRecordWithAnEmptyTableFailsAndLinesAfterItAreNotRead",
     {Extended(0x0003), Data(0x0000, {0x01, 0x02}), END_RECORD_LINE, Data(0x0000, {0x03, 0x04})},
     -1,
     {}},
    {"EndRecordWithEntriesSucceedsAndLinesAfterItAreNotRead",
     {Data(0x0000, {0x01, 0x02}), END_RECORD_LINE, Data(0x0010, {0x03, 0x04}), "garbage"},
     0,
     {{0x0, 0x01, 1}, {0x1, 0x02, 1}}},
    {"LinesRunningOutWithAnEmptyTableStillSucceed", {Record(5, 0, {0, 0, 0, 0})}, 0, {}},
    {"StartCodeIsNotExamined", {"X0400000001020304F2"}, 0,
     {{0x0, 0x01, 1}, {0x1, 0x02, 1}, {0x2, 0x03, 1}, {0x3, 0x04, 1}}},
    {"ChecksumIsNotRead", {":0200000012340000"}, 0, {{0x0, 0x12, 1}, {0x1, 0x34, 1}}},
    {"LowerCaseDigitsAreHexadecimal", {":02abcd00a1b2ff"}, 0, {{0xABCD, 0xA1, 1}, {0xABCE, 0xB2, 1}}},
    // Not hexadecimal: a field yields its leading hex digits, 0 when none.
    {"NonHexOffsetKeepsItsLeadingDigitsOfTheWholeAddressText", {":02001G00AABB00"}, 0,
     {{0x1, 0xAA, 1}, {0x2, 0xBB, 1}}},
    {"NonHexDataByteYieldsItsLeadingDigits", {":02000000ZZ3Q00"}, 0, {{0x0, 0x00, 1}, {0x1, 0x03, 1}}},
    {"NonHexLengthYieldsZeroPairs", {":G2000000AABB00"}, 0, {}},
    {"NonHexTypeReadsAsData", {":020000G0AABB00"}, 0, {{0x0, 0xAA, 1}, {0x1, 0xBB, 1}}},
    {"NonHexUpperDigitsCutTheAddressText", {":02000004001X00", ":020010001122CB"}, 0,
     {{0x1, 0x11, 2}, {0x2, 0x22, 2}}},
    // More data claimed than the line holds: only whole pairs within the line.
    {"LengthBeyondTheLineStoresOnlyThePairsTheLineHolds", {":08000000AABBCC"}, 0,
     {{0x0, 0xAA, 1}, {0x1, 0xBB, 1}}},
    {"EmptyAndTruncatedLinesStoreNothing", {"", ":", ":10", ":1000000", ":10000000AAB"}, 0, {}},
    {"ShortExtendedRecordCutsTheAddressText", {":0200000400", ":020010001122CB"}, 0,
     {{0x0, 0x11, 2}, {0x1, 0x22, 2}}},
    {"MemoLineLongerThan399IsTakenApartOnItsFirst399", {LongRecordLine()}, 0, LongRecordEntries()},
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class RecordRules : public TImageTableTest, public ::testing::WithParamInterface<TRecordCase> {};

TEST_P(RecordRules, StoresWhatTheRulesSay)
{
    const TRecordCase& c = GetParam();
    // EXPECT rather than ASSERT, so that a wrong result still shows the table that was built.
    EXPECT_EQ(LoadEmbeddedImage(c.lines), c.result);
    EXPECT_EQ(Entries(), c.entries);
}

// The case name becomes part of the test name, so it must be unique and hold only characters
// GoogleTest accepts there, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(Memo, RecordRules, ::testing::ValuesIn(RECORD_CASES),
                         [](const ::testing::TestParamInfo<TRecordCase>& info) { return info.param.name; });

using MemoReader = TImageTableTest;

// There is no reset between the two reads. The second must add to the first two entries, number
// its lines from 1 again, and put offset 0x10 at address 0x10 rather than at 0x300010.
TEST_F(MemoReader, AppendsAfterTheCurrentCountAndStartsEachReadWithUpperDigitsZero)
{
    ASSERT_EQ(LoadEmbeddedImage({Extended(0x0030), Data(0x0000, {0x01, 0x02})}), 0);
    ASSERT_EQ(LoadEmbeddedImage({Data(0x0010, {0x03, 0x04})}), 0);
    std::vector<ImageEntry> expected = {
        {0x300000, 0x01, 2}, {0x300001, 0x02, 2}, {0x10, 0x03, 1}, {0x11, 0x04, 1}};
    EXPECT_EQ(Entries(), expected);
}

// The end record looks at the count of the whole table, not at what this read added. With two
// entries from the first read it returns 0, whereas the same line on an empty table returns -1.
TEST_F(MemoReader, EndRecordAfterEarlierEntriesSucceedsEvenWhenThisReadStoredNothing)
{
    ASSERT_EQ(LoadEmbeddedImage({Data(0x0000, {0x01, 0x02})}), 0);
    EXPECT_EQ(LoadEmbeddedImage({END_RECORD_LINE}), 0);
    EXPECT_EQ(imageCount, 2);
}

// The 16 bytes make eight pairs, but only ten slots are left, which takes five pairs. The read
// then returns -1 and sets the count to 0, while the slots keep what was written.
TEST_F(MemoReader, ReachingTheLimitEmptiesTheCountButKeepsTheEntries)
{
    imageCount = MAX_IMAGE_ENTRIES - 10;
    std::vector<std::uint8_t> data(16);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    // The second record shows that reading stops at the limit: had it been read after the count
    // went to 0, the count would be 2.
    EXPECT_EQ(LoadEmbeddedImage({Data(0x0100, data), Data(0x0200, {0x55, 0x66})}), -1);
    EXPECT_EQ(imageCount, 0);
    // The five pairs up to the limit were stored; the sixth pair never was.
    EXPECT_EQ(ImageTable[MAX_IMAGE_ENTRIES - 10], (ImageEntry{0x100, 0xA0, 1}));
    EXPECT_EQ(ImageTable[MAX_IMAGE_ENTRIES - 1], (ImageEntry{0x109, 0xA9, 1}));
}

// The counterpart of the test above: one pair takes the count from four below the limit to two
// below it, and the end record still finds a table with entries.
TEST_F(MemoReader, TwoBelowTheLimitIsStillASuccess)
{
    imageCount = MAX_IMAGE_ENTRIES - 4;
    EXPECT_EQ(LoadEmbeddedImage({Data(0x0000, {0x01, 0x02}), END_RECORD_LINE}), 0);
    EXPECT_EQ(imageCount, MAX_IMAGE_ENTRIES - 2);
}

TEST_F(MemoReader, CountOutsideTheTableIsTreatedAsFullNotWrittenPast)
{
    // A negative count, one free slot where a pair needs two, a full table, and a count far past
    // the end. Each must fail before anything is written outside the array.
    for (std::int32_t bad : {-2, MAX_IMAGE_ENTRIES - 1, MAX_IMAGE_ENTRIES, MAX_IMAGE_ENTRIES + 100}) {
        SCOPED_TRACE(bad);
        imageCount = bad;
        EXPECT_EQ(LoadEmbeddedImage({Data(0x0000, {0x01, 0x02})}), -1);
        EXPECT_EQ(imageCount, 0);
    }
}

// Every prefix of real record lines, each in a heap block of exactly its own
// size with no terminator: under AddressSanitizer a read past the line fails
// the test.
TEST(RecordReaderBounds, NeverReadsPastAnExactlySizedLine)
{
    // A data record, an extended record, an end record, a record claiming 255 bytes but holding
    // two, and a type 5 record.
    const std::vector<std::string> full = {
        Data(0x1230, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}), Extended(0x0030), Record(1, 0, {}),
        ":FF000000AABB", Record(5, 0, {1, 2, 3, 4})};
    for (const std::string& line : full) {
        // The bounds include both the empty prefix and the complete line.
        for (std::size_t length = 0; length <= line.size(); ++length) {
            SCOPED_TRACE(line.substr(0, length));
            std::unique_ptr<char[]> exact(new char[length == 0 ? 1 : length]);
            std::memcpy(exact.get(), line.data(), length);
            // As its own record, and as the data line after an extended record.
            for (bool afterExtended : {false, true}) {
                imageCount = 0;
                // A new reader for each prefix, so that an extended record from an earlier round
                // cannot change how this line is read.
                THexRecordReader reader;
                if (afterExtended) {
                    std::string extended = Extended(0x0001);
                    std::unique_ptr<char[]> extendedExact(new char[extended.size()]);
                    std::memcpy(extendedExact.get(), extended.data(), extended.size());
                    reader.ReadLine(std::string_view(extendedExact.get(), extended.size()));
                    // Without this state the second round would only repeat the first and leave
                    // the data-line path untested.
                    ASSERT_TRUE(reader.ExpectsDataLine());
                }
                reader.ReadLine(std::string_view(exact.get(), length));
                EXPECT_EQ(imageCount % 2, 0);
                // Nine characters of header come first, then two for each byte: a prefix of 15
                // characters allows at most three entries, and the even count above makes that
                // two. The test on length also keeps the unsigned length - 9 from wrapping. A
                // negative count becomes huge in the cast and fails here.
                EXPECT_LE(static_cast<std::size_t>(imageCount), length >= 9 ? (length - 9) / 2 : 0u);
            }
        }
    }
    // This test has no fixture to clear the process-wide count, so it must do so itself.
    imageCount = 0;
}

}  // namespace
