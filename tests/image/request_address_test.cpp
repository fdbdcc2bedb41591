// Image bytes whose writes no request can name: a request carries 24 address
// bits and a write 8 bytes, so a byte past 0xFFFFF8 could be written at its
// low 24 bits (0x1000100 at 0x000100, in the bootloader's own area), or its
// write's padding could wrap to 0x000000. Every reader refuses the record and
// leaves the table as it was; every other address is stored as before.

#include "image/embedded_image.h"
#include "image/image_file.h"
#include "image/image_table.h"
#include "image/strict_hex_file.h"
#include "image_test_support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct TAddressCase {
    const char* name;
    std::vector<std::string> lines;  // before the end record
    std::uint32_t first = 0;         // when it loads: the first byte's address
    std::int32_t refusedLine = 0;    // the record rules' refusal (lenient, embedded); 0: loads
    // The strict reader refuses for a reason of its own at this line; 0: for
    // the same reason as the record rules.
    std::int32_t strictLine = 0;
    const char* writtenAt = "";      // where the refused record's write would reach
};

void PrintTo(const TAddressCase& c, std::ostream* out) { *out << c.name; }

// An extended segment record (type 02): the readers never take it as an
// address, so it cannot lift one.
std::string Segment(std::uint16_t segment)
{
    return Record(2, 0, {static_cast<std::uint8_t>(segment >> 8),
                         static_cast<std::uint8_t>(segment & 0xFF)});
}

const std::vector<std::uint8_t> FOUR = {0xDE, 0xAD, 0xBE, 0xEF};

const std::vector<TAddressCase> CASES = {
    {"FitsTheEepromRegion", {Extended(0x00F0), Data(0x0010, FOUR)}, 0xF00010},
    // Its last byte at 0xFFFFF8, whose 8-byte write ends at 0xFFFFFF.
    {"JustFitsTheLastAddresses", {Extended(0x00FF), Data(0xFFF5, FOUR)}, 0xFFFFF5},
    // Within 24 bits: sent as itself, to no memory of the device.
    {"FourMegabytesIsNamedAsItself", {Extended(0x0040), Data(0x0000, FOUR)}, 0x400000},
    // Within 24 bits, but a write from its last byte would wrap to 0x000000.
    {"OneByteBeyondTheLast", {Extended(0x00FF), Data(0xFFF6, FOUR)}, 0, 2, 0, "0x000000"},
    {"TheLastTwentyFourBitAddresses", {Extended(0x00FF), Data(0xFFFC, FOUR)}, 0, 2, 0,
     "0x000000"},
    {"ExtendedLinear0x1000100", {Extended(0x0100), Data(0x0100, FOUR)}, 0, 2, 0, "0x000100"},
    {"ExtendedLinear0xFFFFFFFCWrapsThe32Bits", {Extended(0xFFFF), Data(0xFFFC, FOUR)}, 0, 2, 0,
     "0xFFFFFC"},
    {"AfterGoodRecords", {Data(0x0200, FOUR), Extended(0x0100), Data(0x0100, FOUR)}, 0, 3, 0,
     "0x000100"},
    // The line after an extended-linear-address record is data whatever
    // its type: a segment record there is stored at the upper address.
    {"SegmentRecordInTheDataLineOfAnExtendedLinear",
     {Extended(0x0100), Record(2, 0x0100, FOUR)}, 0, 2, 2, "0x000100"},
    // A segment record leaves the upper digits as they are, so it does not
    // bring the address back down; the strict reader refuses the segment
    // record itself.
    {"SegmentRecordDoesNotLowerTheUpperAddress",
     {Extended(0x0100), Data(0x0000, {}), Segment(0x0000), Data(0x0100, FOUR)}, 0, 4, 3,
     "0x000100"},
    {"SegmentRecordAloneIsNoAddress", {Segment(0x4000), Data(0x0200, FOUR)}, 0x0200, 0, 1},
    // A record that stores nothing names no address.
    {"EmptyRecordAboveTheAddresses",
     {Extended(0x0100), Data(0x0100, {}), Extended(0x0000), Data(0x0200, FOUR)}, 0x0200},
};

class RequestAddress : public TImageTableTest, public ::testing::WithParamInterface<TAddressCase> {
protected:
    // Two entries of an earlier load, which a refusal must keep.
    void SetUp() override
    {
        TImageTableTest::SetUp();
        ImageTable[0] = {0x300, 0x11, 7};
        ImageTable[1] = {0x301, 0x22, 7};
        imageCount = 2;
    }
    static std::string Text()
    {
        std::vector<std::string> lines = GetParam().lines;
        lines.push_back(END_RECORD_LINE);
        return JoinLines(lines);
    }
    void ExpectLoaded(const TDone& result)
    {
        ASSERT_TRUE(result) << result.Problem().line << ": " << result.Problem().Text();
        ASSERT_EQ(imageCount, 6);
        for (std::uint32_t k = 0; k < 4; ++k) {
            EXPECT_EQ(ImageTable[2 + k].address, GetParam().first + k);
            EXPECT_EQ(ImageTable[2 + k].value, FOUR[k]);
        }
    }
    void ExpectRefused(const TDone& result, std::int32_t line)
    {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.Problem().line, line);
        EXPECT_EQ(imageCount, 2) << "the table is as it was";
        EXPECT_EQ(ImageTable[1].address, 0x301u);
    }
    // The refusal names the record's address and where it would have gone.
    static void ExpectAddressReason(const TDone& result)
    {
        ASSERT_FALSE(result);
        const TProblem& problem = result.Problem();
        EXPECT_EQ(problem.kind, static_cast<int>(TImageFault::BEYOND_REQUEST_ADDRESSES));
        EXPECT_NE(problem.Text().find(std::string("its write would reach ") + GetParam().writtenAt),
                  std::string::npos)
            << problem.Text();
    }
};

TEST_P(RequestAddress, TheWindowsReaderStoresOrRefuses)
{
    const TAddressCase& c = GetParam();
    const TDone result = LoadImageBytes(Text());
    if (c.refusedLine == 0) {
        ExpectLoaded(result);
        return;
    }
    ExpectRefused(result, c.refusedLine);
    ExpectAddressReason(result);
}

TEST_P(RequestAddress, TheStrictReaderRefusesAtLeastAsMuch)
{
    const TAddressCase& c = GetParam();
    const TDone result = LoadStrictHexBytes(Text());
    const std::int32_t line = c.strictLine != 0 ? c.strictLine : c.refusedLine;
    if (line == 0) {
        ExpectLoaded(result);
        return;
    }
    ExpectRefused(result, line);
    if (c.strictLine == 0) {
        ExpectAddressReason(result);
    }
}

TEST_P(RequestAddress, TheMemoReaderCountsARefusedImageAsEmpty)
{
    const TAddressCase& c = GetParam();
    std::vector<std::string> lines = c.lines;
    lines.push_back(END_RECORD_LINE);
    const int result = LoadEmbeddedImage(lines);
    if (c.refusedLine == 0) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(imageCount, 6);
        EXPECT_EQ(ImageTable[2].address, c.first);
        return;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(imageCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestAddress, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
