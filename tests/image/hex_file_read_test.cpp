// ReadHexFileBytes: a HEX file is read whole only within its limits, and a
// file or a line past them is refused at the first byte beyond, with the
// line it stands on, however much more the file would give.

#include "image/hex_file_read.h"
#include "image_test_support.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

struct TReadCase {
    const char* name;
    std::string content;
    THexReadLimits limits;
    std::int32_t line;   // of the refusal; -1: read whole
    std::string reason;
};

void PrintTo(const TReadCase& c, std::ostream* out) { *out << c.name; }

const std::string RECORD = Data(0x0200, {1, 2, 3, 4});  // 19 characters
const std::string FILE_TEXT = JoinLines({RECORD, RECORD, END_RECORD_LINE}, "\r\n");

class HexFileRead : public ::testing::TestWithParam<TReadCase> {};

TEST_P(HexFileRead, ReadsWithinTheLimitsAndRefusesPastThem)
{
    const TReadCase& c = GetParam();
    TTempDir dir;
    TFile file(std::fopen(dir.Write("image.hex", c.content).c_str(), "rb"));
    ASSERT_TRUE(file);
    const TResult<std::string> read = ReadHexFileBytes(file.get(), c.limits);
    if (c.line < 0) {
        ASSERT_TRUE(read) << read.Problem().line << ": " << read.Problem().Text();
        EXPECT_EQ(read.Value(), c.content);
        return;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.Problem().line, c.line);
    EXPECT_EQ(read.Problem().Text(), c.reason);
    EXPECT_LE(std::ftell(file.get()), static_cast<long>(c.limits.fileBytes + 1))
        << "read no further than the limit";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexFileRead,
    ::testing::Values(
        TReadCase{"AnImageWithinTheRealLimits", FILE_TEXT, {}, -1, ""},
        // A CR before LF is the line's end, not a character of it.
        TReadCase{"ExactlyAtBothLimits", FILE_TEXT, {FILE_TEXT.size(), RECORD.size()}, -1, ""},
        TReadCase{"OneByteOverTheFile", FILE_TEXT, {FILE_TEXT.size() - 1, RECORD.size()}, 0,
                  "larger than " + std::to_string(FILE_TEXT.size() - 1) +
                      " bytes: not a HEX image for this device (under 100 kB)"},
        TReadCase{"OneCharacterOverALine", FILE_TEXT, {FILE_TEXT.size(), RECORD.size() - 1}, 1,
                  "line longer than 18 characters: not an Intel HEX record"},
        TReadCase{"ALongLineAfterGoodOnes", JoinLines({RECORD, RECORD + RECORD, END_RECORD_LINE}),
                  {}, -1, ""},
        TReadCase{"ALineOfTwoKilobytes", JoinLines({RECORD, std::string(2048, '0')}), {}, 2,
                  "line longer than 1024 characters: not an Intel HEX record"},
        TReadCase{"AFileOfManyShortLinesPastTheFileLimit", std::string(300, '\n'), {256, 16}, 0,
                  "larger than 256 bytes: not a HEX image for this device (under 100 kB)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexFileReadLimits, NameTheRealBounds)
{
    EXPECT_EQ(HEX_FILE_MAX_BYTES, 16u * 1024u * 1024u);
    EXPECT_GE(HEX_LINE_MAX_BYTES, 521u) << "the longest Intel HEX record";
    TTempDir dir;
    TFile file(std::fopen(dir.Write("big.hex", std::string(HEX_FILE_MAX_BYTES + 1, '\n')).c_str(),
                          "rb"));
    ASSERT_TRUE(file);
    const TResult<std::string> read = ReadHexFileBytes(file.get());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.Problem().Text(),
              "larger than 16 MiB: not a HEX image for this device (under 100 kB)");
}

#ifndef _WIN32
// A file without end: the read stops within the first chunk.
TEST(HexFileReadLimits, DevZeroIsRefusedAtItsFirstLine)
{
    TFile file(std::fopen("/dev/zero", "rb"));
    ASSERT_TRUE(file);
    const TResult<std::string> read = ReadHexFileBytes(file.get());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.Problem().line, 1);
}
#endif

}  // namespace
