// ParseHexRecord: the exact reading of one record line that the firmware
// check, the strict reader and `info`'s warnings share. Each case names the
// first fault a line has and what is read of it.

#include "image/hex_record.h"
#include "image_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs ParseHexRecord over a table of single lines and checks the record it returns. Each row
// pairs a line and a start-code rule with the expected result, and the parameterised test runs
// once per row. How much is compared depends on the fault: fault and column in every case, length
// where the row gives one, and the other fields when the line was read through to its checksum. A
// separate test passes string views that end before the text behind them does.
struct TParseCase {
    const char* name;
    std::string line;
    TStartCode startCode;
    TRecordFault fault;
    std::size_t column;                // NOT_HEX
    int length;                        // -1: not read
    // Read only when the fault is NONE or BAD_CHECKSUM.
    std::uint16_t offset;
    std::uint8_t type;
    std::vector<std::uint8_t> data;
    // The byte given on the line, while expectedChecksum is the one worked out from the rest: 0x04
    // + 0x10 + 1 + 2 + 3 + 4 = 0x1E, and 0x100 - 0x1E = 0xE2.
    std::uint8_t checksum;
    std::uint8_t expectedChecksum;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside TParseCase;
// otherwise a failure prints the raw bytes of the case.
void PrintTo(const TParseCase& c, std::ostream* out) { *out << c.name; }

constexpr auto REQUIRED = TStartCode::REQUIRED;
constexpr auto ANY = TStartCode::ANY;
using F = TRecordFault;

// Some rows have two faults and so fix their order: ":00000001F" is both short and odd but reads
// as TOO_SHORT, and the last row's checksum is wrong too, yet LENGTH_MISMATCH is reported. Columns
// count from 1 at the start code, so the 'G' at index 6 is column 7.
const std::vector<TParseCase> PARSE_CASES = {
    {"DataRecord", ":0400100001020304E2", REQUIRED, F::NONE, 0, 4, 0x0010, 0, {1, 2, 3, 4}, 0xE2, 0xE2},
    {"LowerCaseDigits", ":02001000abcd76", REQUIRED, F::NONE, 0, 2, 0x0010, 0, {0xAB, 0xCD}, 0x76, 0x76},
    {"EndRecord", ":00000001FF", REQUIRED, F::NONE, 0, 0, 0, 1, {}, 0xFF, 0xFF},
    {"ExtendedRecord", ":020000040030CA", REQUIRED, F::NONE, 0, 2, 0, 4, {0x00, 0x30}, 0xCA, 0xCA},
    {"LongestRecord", Data(0xFFFF, std::vector<std::uint8_t>(255, 0xFF)), REQUIRED, F::NONE, 0, 255,
     0xFFFF, 0, std::vector<std::uint8_t>(255, 0xFF), 0x02, 0x02},
    {"WrongChecksumStillReadsTheFields", ":0400100001020304E3", REQUIRED, F::BAD_CHECKSUM, 0, 4, 0x0010,
     0, {1, 2, 3, 4}, 0xE3, 0xE2},
    {"EmptyLine", "", REQUIRED, F::EMPTY, 0, -1, 0, 0, {}, 0, 0},
    {"EmptyLineEvenWhenAnyStartGoes", "", ANY, F::EMPTY, 0, -1, 0, 0, {}, 0, 0},
    {"NoStartCode", "X0400100001020304E2", REQUIRED, F::NO_START_CODE, 0, -1, 0, 0, {}, 0, 0},
    {"NoStartCodeComesBeforeOtherFaults", "hello", REQUIRED, F::NO_START_CODE, 0, -1, 0, 0, {}, 0, 0},
    {"AnyFirstCharacterWhenNotRequired", "X0400100001020304E2", ANY, F::NONE, 0, 4, 0x0010, 0,
     {1, 2, 3, 4}, 0xE2, 0xE2},
    {"NonHexCharacterNamesItsColumn", ":04001G0001020304E2", REQUIRED, F::NOT_HEX, 7, -1, 0, 0, {}, 0, 0},
    {"NonHexComesBeforeTooShort", ": 0", REQUIRED, F::NOT_HEX, 2, -1, 0, 0, {}, 0, 0},
    {"TrailingSpaceIsNotHex", ":00000001FF ", REQUIRED, F::NOT_HEX, 12, -1, 0, 0, {}, 0, 0},
    {"StartCodeAfterTheFirstIsNotHex", "::00000001FF", ANY, F::NOT_HEX, 2, -1, 0, 0, {}, 0, 0},
    {"StartCodeAlone", ":", REQUIRED, F::TOO_SHORT, 0, -1, 0, 0, {}, 0, 0},
    {"ShorterThanAnEmptyRecord", ":00000001F", REQUIRED, F::TOO_SHORT, 0, -1, 0, 0, {}, 0, 0},
    {"OddDigitCount", ":00000001FFF", REQUIRED, F::ODD_DIGIT_COUNT, 0, 0, 0, 0, {}, 0, 0},
    {"LengthClaimsMoreThanTheLineHolds", ":04001000010203E6", REQUIRED, F::LENGTH_MISMATCH, 0, 4, 0, 0,
     {}, 0, 0},
    {"LengthClaimsLessThanTheLineHolds", ":0100100001020304E2", REQUIRED, F::LENGTH_MISMATCH, 0, 1, 0,
     0, {}, 0, 0},
};

class ParseRecord : public ::testing::TestWithParam<TParseCase> {};

TEST_P(ParseRecord, ReadsTheFirstFaultAndTheFields)
{
    const TParseCase& c = GetParam();
    const THexRecord record = ParseHexRecord(c.line, c.startCode);
    EXPECT_EQ(record.fault, c.fault);
    EXPECT_EQ(record.column, c.column);
    if (c.length >= 0) {
        EXPECT_EQ(record.length, c.length);
    }
    // For the other faults the rows hold fillers in the remaining fields, which must not be
    // compared.
    if (c.fault != F::NONE && c.fault != F::BAD_CHECKSUM) {
        return;
    }
    EXPECT_EQ(record.offset, c.offset);
    EXPECT_EQ(record.type, c.type);
    // Bytes beyond length are left out of the comparison.
    EXPECT_EQ(std::vector<std::uint8_t>(record.data.begin(), record.data.begin() + record.length), c.data);
    EXPECT_EQ(record.checksum, c.checksum);
    EXPECT_EQ(record.expectedChecksum, c.expectedChecksum);
}

// The row names become part of the test names, so they must be unique and without spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Line, ParseRecord, ::testing::ValuesIn(PARSE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The parse reads the line it is given and nothing past it: a record cut out
// of a longer text reads as the cut, not as the text around it.
TEST(ParseRecordBounds, ReadsNothingPastTheLine)
{
    const std::string text = ":0400100001020304E2";
    const std::string_view cut(text.data(), text.size() - 2);
    // Without "E2" the 04 before it counts as the checksum, which leaves three data bytes for a
    // length of 4. Reading on into the text would find a whole record and no fault.
    EXPECT_EQ(ParseHexRecord(cut).fault, TRecordFault::LENGTH_MISMATCH);
    EXPECT_EQ(ParseHexRecord(std::string_view(text.data(), 0)).fault, TRecordFault::EMPTY);
}

}  // namespace
