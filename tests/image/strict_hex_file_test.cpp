// LoadStrictHexFile and CheckHexFile: what the strict reader refuses (with
// the physical line and the reason), that a refusal leaves the table as it
// was, and that a file it accepts fills the table exactly as the lenient
// loader does.

#include "image/embedded_image.h"
#include "image/image_file.h"
#include "image/image_table.h"
#include "image/strict_hex_file.h"
#include "image_test_support.h"
#include "support/file_text.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the strict reader over small hex files written to a temporary directory. Two case tables
// drive the parameterized tests: REFUSALS pairs bad content with the line and reason expected, and
// GOOD_FILES holds content that must load just as LoadImageFile loads it. The loaders add to one
// global image table, so snapshots taken with Entries() before and after a load show what it
// changed. The single tests at the end cover paths that cannot be read, a nearly full table and
// the limit on findings.
class StrictHexFile : public TImageTableTest {
protected:
    // Each call uses the one name image.hex, so a test works with one file at a time.
    std::string Write(const std::string& content) { return dir_.Write("image.hex", content); }

    TTempDir dir_;
};

// A record with its checksum replaced.
std::string WithChecksum(std::string line, const char* checksum)
{
    // Needs a line of at least two characters: on a shorter one size() - 2 wraps round and replace
    // throws.
    line.replace(line.size() - 2, 2, checksum);
    return line;
}

// D1 is 15 characters long: 11 for an empty record plus two for each of its 2 bytes. Its bytes 02
// 00 10 00 01 02 add up to 0x15, so its checksum is 0xEB. Several expected columns, lengths and
// reasons below rest on these numbers. Both records must stay above the case tables, which copy
// them during static initialization.
const std::string D1 = Data(0x0010, {1, 2});
const std::string D2 = Data(0x0020, {3, 4});

struct TRefusal {
    const char* name;
    std::string content;
    std::int32_t line;
    std::string reason;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const TRefusal& c, std::ostream* out) { *out << c.name; }

// Each reason is compared in full, so rewording a message in the reader breaks its case here.
// Lengths follow 11 + 2 * bytes: a record claiming 4 bytes needs 19 characters, and one of 194
// bytes has 399, one over the limit of 398. Columns count from 1 with the colon as column 1, so a
// tab after the 15 characters of D1 is at column 16. An extended-address record followed by the
// wrong type is reported on the following line, but one that ends the file on its own line. The
// cases of 3,000,000 characters show that an overlong line still counts as one.
const std::vector<TRefusal> REFUSALS = {
    {"WrongChecksumSaysExpectedAndFound",
     JoinLines({D1, ":10100000000102030405060708090A0B0C0D0E0F00", END_RECORD_LINE}), 2,
     "record checksum 0x00 is wrong, expected 0x68"},
    {"NonHexCharacterInTheData", JoinLines({D1, ":10101000ZZ0102030405060708090A0B0C0D0E0F00"}), 2,
     "non-hex character 'Z' in the record (column 10)"},
    {"ControlCharacterShownAsItsCode", JoinLines({D1 + "\t", END_RECORD_LINE}), 1,
     "non-hex character 0x09 in the record (column 16)"},
    {"LoneCarriageReturnIsNotALineEnd", D1 + "\r" + D2 + "\n" + END_RECORD_LINE + "\n", 1,
     "non-hex character 0x0D in the record (column 16)"},
    {"TrailingTextOnARecord", JoinLines({D1 + "00", END_RECORD_LINE}), 1,
     "record length 0x02 (2 bytes) needs 15 characters, the line has 17"},
    {"LengthClaimsMoreThanTheLineHolds", JoinLines({":04001000010203E6", END_RECORD_LINE}), 1,
     "record length 0x04 (4 bytes) needs 19 characters, the line has 17"},
    {"RecordShorterThanAnEmptyRecord", JoinLines({":0000", END_RECORD_LINE}), 1,
     "record of 5 characters is shorter than an empty record (11)"},
    {"TypeTwoIsNotSupported", JoinLines({D1, Record(2, 0, {0x10, 0x00}), D2, END_RECORD_LINE}), 2,
     "record type 02 is not supported (only 00, 01 and 04)"},
    {"TypeFiveIsNotSupported", JoinLines({D1, Record(5, 0, {0, 0, 0, 0}), END_RECORD_LINE}), 2,
     "record type 05 is not supported (only 00, 01 and 04)"},
    {"ExtendedFollowedByExtended", JoinLines({Extended(0x00F0), Extended(0x0020), D1, END_RECORD_LINE}),
     2, "the extended-address record on line 1 is followed by a record of type 04, not by a data record"},
    {"ExtendedFollowedByEnd", JoinLines({D1, Extended(0x00F0), END_RECORD_LINE}), 3,
     "the extended-address record on line 2 is followed by a record of type 01, not by a data record"},
    {"ExtendedAtTheEndOfTheFile", JoinLines({D1, Extended(0x00F0)}), 2,
     "the extended-address record is not followed by a data record (the file ends)"},
    {"ExtendedWithFourBytes", JoinLines({Record(4, 0, {0, 0xF0, 0, 0}), D1, END_RECORD_LINE}), 1,
     "extended-address record holds 4 bytes, not 2"},
    {"TextAfterTheEndRecord", JoinLines({D1, END_RECORD_LINE, "", "trailing words"}), 4,
     "text after the end record (line 2)"},
    {"RecordAfterTheEndRecord", JoinLines({D1, END_RECORD_LINE, D2}), 3,
     "text after the end record (line 2)"},
    {"EmptyFile", "", 0, "the file is empty"},
    {"OnlyAnEndRecord", JoinLines({END_RECORD_LINE}), 0, "no data records"},
    {"OnlyEmptyDataRecords", JoinLines({Data(0x0010, {}), END_RECORD_LINE}), 0, "no data records"},
    {"NoEndRecord", JoinLines({D1, D2}), 2, "no end record (type 01): the file may be cut short"},
    {"EmptyLineBeforeTheEnd", JoinLines({D1, "", D2, END_RECORD_LINE}), 2,
     "line does not begin with ':' (it is empty)"},
    {"LineWithoutStartCode", JoinLines({D1, " " + D2, END_RECORD_LINE}), 2,
     "line does not begin with ':'"},
    {"OddRecordLengthWouldDropItsLastByte", JoinLines({Data(0x0010, {1, 2, 3}), END_RECORD_LINE}), 1,
     "odd record length 3: its last byte would not be stored"},
    {"RecordAtTheSkippedAddress", JoinLines({Extended(0x0003), Data(0x0000, {1, 2}), END_RECORD_LINE}), 2,
     "a data record at 0x30000 is not stored (the image skips that address)"},
    {"RecordOf399Characters",
     JoinLines({Data(0x0000, std::vector<std::uint8_t>(194, 0x5A)), END_RECORD_LINE}), 1,
     "line longer than 398 characters"},
    {"LongLineCountsAsOneLine",
     JoinLines({D1, ":" + std::string(3'000'000, '0'), END_RECORD_LINE}), 2,
     "line longer than 398 characters"},
    {"LongTrailingLineCountsAsOneLine",
     JoinLines({D1, END_RECORD_LINE, std::string(3'000'000, ' '), "x"}), 3,
     "text after the end record (line 2)"},
};

// Only the parameter interface is added, because StrictHexFile already derives from the GoogleTest
// base class; TestWithParam would bring in that base a second time.
class StrictHexRefusals : public StrictHexFile, public ::testing::WithParamInterface<TRefusal> {};

TEST_P(StrictHexRefusals, RefusesWithLineAndReasonAndLeavesTheTable)
{
    const TRefusal& c = GetParam();
    const std::string& reason = c.reason;
    // Starts from a filled table, so that a refused load which cleared or overwrote entries would
    // show up as well as one which added some.
    ASSERT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), 0);
    const std::vector<ImageEntry> before = Entries();
    const std::string path = Write(c.content);
    TLoadSeen report;
    EXPECT_EQ(Seen(LoadStrictHexFile(path), &report), -1);
    EXPECT_EQ(report.line, c.line);
    EXPECT_EQ(report.reason, reason);
    EXPECT_EQ(Entries(), before);

    // The check finds the same thing first.
    const std::vector<THexFinding> findings = CheckHexFile(path, 10);
    // Must stop the test here, since front() on an empty vector is undefined.
    ASSERT_FALSE(findings.empty());
    EXPECT_EQ(findings.front().line, c.line);
    EXPECT_EQ(findings.front().reason, reason);
}

INSTANTIATE_TEST_SUITE_P(File, StrictHexRefusals, ::testing::ValuesIn(REFUSALS),
                         [](const ::testing::TestParamInfo<TRefusal>& info) { return info.param.name; });

struct TGoodFile {
    const char* name;
    std::string content;
};

void PrintTo(const TGoodFile& c, std::ostream* out) { *out << c.name; }

// The longest line has 192 data bytes, 11 + 384 = 395 characters. The next even length, 193 being
// odd and refused, is 194 and gives 399, past the limit. The lower-case record checks out too: 02
// + 10 + AB + CD is 0x18A, whose low byte 0x8A needs the checksum 0x76. An empty record at 0x30000
// is accepted because it has no byte that would be lost.
const std::vector<TGoodFile> GOOD_FILES = {
    {"EmbeddedFirmwareFile", FileText(KORVAT_FIRMWARE_HEX)},
    {"RegionsAndARecordBeforeAnyExtended",
     JoinLines({D1, Extended(0x00F0), Data(0x0000, {5, 6, 7, 8}), D2, Extended(0x0030),
                Data(0x0000, {9, 10}), END_RECORD_LINE})},
    {"CrLfLineEndsAndLowerCaseDigits", JoinLines({":02001000abcd76", D2, END_RECORD_LINE}, "\r\n")},
    {"EmptyLinesAfterTheEnd", JoinLines({D1, END_RECORD_LINE, "", ""})},
    {"EndRecordWithoutLineEnd", JoinLines({D1, D2}) + END_RECORD_LINE},
    {"EmptyDataRecordAtTheSkippedAddress",
     JoinLines({Extended(0x0003), Data(0x0000, {}), D1, END_RECORD_LINE})},
    {"LongestLineTheLenientLoaderReadsWhole",
     JoinLines({Data(0x0000, std::vector<std::uint8_t>(192, 0x5A)), END_RECORD_LINE})},
};

class StrictHexGoodFiles : public StrictHexFile, public ::testing::WithParamInterface<TGoodFile> {};

TEST_P(StrictHexGoodFiles, FillTheTableAsTheLenientLoaderDoes)
{
    const TGoodFile& c = GetParam();
    const std::string path = Write(c.content);
    ASSERT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), 0);
    ASSERT_EQ(LoadImageFile(path), 0);
    const std::vector<ImageEntry> lenient = Entries();

    // Both loaders must start from the same embedded image; without the reset the strict load
    // would add to what the lenient one left.
    ResetImageTable();
    ASSERT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), 0);
    TLoadSeen report;
    EXPECT_EQ(Seen(LoadStrictHexFile(path), &report), 0) << report.line << ": " << report.reason;
    EXPECT_EQ(report.reason, "");
    EXPECT_EQ(Entries(), lenient);
    // The embedded image alone gives 8470 entries. A higher count proves that the file added some,
    // so the comparison above cannot pass with both loaders storing nothing.
    EXPECT_GT(imageCount, 8470);
    EXPECT_TRUE(CheckHexFile(path, 10).empty());
}

INSTANTIATE_TEST_SUITE_P(File, StrictHexGoodFiles, ::testing::ValuesIn(GOOD_FILES),
                         [](const ::testing::TestParamInfo<TGoodFile>& info) { return info.param.name; });

// Unlike the first case of GOOD_FILES, this loads the file into an empty table and compares it
// with the embedded image itself, not with the lenient loader's result.
TEST_F(StrictHexFile, EmbeddedFirmwareFileLoadsAsTheEmbeddedImage)
{
    ASSERT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), 0);
    const std::vector<ImageEntry> embedded = Entries();
    ResetImageTable();
    ASSERT_TRUE(LoadStrictHexFile(KORVAT_FIRMWARE_HEX));
    EXPECT_EQ(Entries(), embedded);
}

TEST_F(StrictHexFile, MissingFileIsRefusedAtLineZero)
{
    TLoadSeen report;
    EXPECT_EQ(Seen(LoadStrictHexFile((dir_.Path() / "absent.hex").string()), &report), -1);
    EXPECT_EQ(report.line, 0);
    EXPECT_EQ(report.reason, "cannot open: No such file or directory");
    EXPECT_EQ(imageCount, 0);
}

// On POSIX systems a directory can be opened for reading and only the read fails, hence the
// different prefix. The rfind call with position 0 tests just the start of the reason, leaving the
// system's own error text open.
TEST_F(StrictHexFile, DirectoryIsRefusedAsUnreadable)
{
    TLoadSeen report;
    EXPECT_EQ(Seen(LoadStrictHexFile(dir_.Path().string()), &report), -1);
#if defined(_WIN32)
    // Windows refuses to open a folder as a file at all.
    EXPECT_EQ(report.reason.rfind("cannot open: ", 0), 0u) << report.reason;
#else
    EXPECT_EQ(report.reason.rfind("read error: ", 0), 0u) << report.reason;
#endif
    EXPECT_EQ(imageCount, 0);
}

TEST_F(StrictHexFile, FillingTheTableIsRefusedAndTheTableKept)
{
    imageCount = MAX_IMAGE_ENTRIES - 4;
    TLoadSeen report;
    EXPECT_EQ(Seen(LoadStrictHexFile(Write(JoinLines({D1, Data(0x0100, {3, 4, 5, 6}), END_RECORD_LINE}))),
                   &report),
              -1);
    EXPECT_EQ(report.line, 2);
    EXPECT_EQ(report.reason, "image table full (32000 entries)");
    EXPECT_EQ(imageCount, MAX_IMAGE_ENTRIES - 4);
}

TEST_F(StrictHexFile, CheckGoesOnPastEachFindingUpToTheLimit)
{
    const std::string path = Write(JoinLines({WithChecksum(D1, "00"), D2, Record(2, 0, {0x10, 0x00}),
                                              ":0200300005ZZ00", Extended(0x00F0)}));
    const std::vector<THexFinding> all = CheckHexFile(path, 10);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].line, 1);
    EXPECT_EQ(all[0].reason, "record checksum 0x00 is wrong, expected 0xEB");
    EXPECT_EQ(all[1].line, 3);
    EXPECT_EQ(all[2].line, 4);
    EXPECT_EQ(all[3].line, 5);
    EXPECT_EQ(all[3].reason, "the extended-address record is not followed by a data record (the file ends)");

    const std::vector<THexFinding> two = CheckHexFile(path, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].line, 3);
}

}  // namespace
