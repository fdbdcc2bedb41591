// Cross-check against an independent Intel HEX reader: for well-formed files
// (every extended-address record followed by a data record, even lengths, no
// address twice, nothing starting at 0x30000) the (address, value) pairs our
// reader stores equal those srec_cat reads from the same file.

#include "image/embedded_image.h"
#include "image/image_file.h"
#include "image/image_table.h"
#include "image_test_support.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using TPairs = std::vector<std::pair<std::uint32_t, unsigned>>;

// Reads `path` with srec_cat into sorted (address, value) pairs. Uses its
// Verilog memory output: "@ADDRESS" sets the address, each byte follows.
bool ReadWithSrecCat(const std::string& path, TPairs* pairs)
{
    std::string command = std::string("\"") + KORVAT_SREC_CAT + "\" \"" + path +
                          "\" -intel -disable-sequence-warnings -o - -vmem 8";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    std::string output;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        output.append(chunk, n);
    }
    if (pclose(pipe) != 0) {
        return false;
    }
    std::istringstream in(output);
    std::uint32_t address = 0;
    for (std::string token; in >> token;) {
        if (token == "/*") {
            std::getline(in, token);  // the banner comment
        } else if (token[0] == '@') {
            address = static_cast<std::uint32_t>(std::stoul(token.substr(1), nullptr, 16));
        } else {
            pairs->emplace_back(address++, static_cast<unsigned>(std::stoul(token, nullptr, 16)));
        }
    }
    std::sort(pairs->begin(), pairs->end());
    return true;
}

TPairs TablePairs()
{
    TPairs pairs;
    for (int i = 0; i < imageCount; ++i) {
        pairs.emplace_back(ImageTable[i].address, ImageTable[i].value);
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// xorshift32, so that the files are the same on every run.
class TRandom {
public:
    explicit TRandom(std::uint32_t seed) : state_(seed) {}
    std::uint32_t Range(std::uint32_t low, std::uint32_t high)
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return low + state_ % (high - low + 1);
    }

private:
    std::uint32_t state_;
};

// A well-formed file: data records before any extended record, then
// extended records each followed by data records, start-address records
// (types 3 and 5) here and there, and an end record.
std::string WellFormedFile(std::uint32_t seed)
{
    TRandom random(seed);
    std::set<std::uint32_t> used;
    std::vector<std::string> lines;
    std::uint32_t upper = 0;
    auto addData = [&](bool required) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::uint32_t length = 2 * random.Range(1, 16);
            std::uint32_t offset = random.Range(0, 0x10000 - length);
            std::uint32_t start = (upper << 16) + offset;
            bool clash = start == 0x30000;
            for (std::uint32_t i = 0; i < length && !clash; ++i) {
                clash = used.count(start + i) != 0;
            }
            if (clash) {
                continue;
            }
            std::vector<std::uint8_t> data(length);
            for (std::uint32_t i = 0; i < length; ++i) {
                used.insert(start + i);
                data[i] = static_cast<std::uint8_t>(random.Range(0, 255));
            }
            lines.push_back(Data(static_cast<std::uint16_t>(offset), data));
            return;
        }
        ASSERT_FALSE(required) << "no free place for a data record";
    };
    for (std::uint32_t i = random.Range(0, 3); i > 0; --i) {
        addData(false);
    }
    for (std::uint32_t block = random.Range(2, 6); block > 0; --block) {
        // Small upper values, 0x0003 and 0x0030 among them, so that the
        // records around 0x30000 and 0x300000 are exercised, up to the last
        // a request can name (0x00FF; above it the readers refuse a record,
        // which tests/image/request_address_test.cpp shows).
        const std::uint16_t uppers[] = {0x0000, 0x0001, 0x0003, 0x0030, 0x0020, 0x00F0, 0x0012, 0x00FF};
        upper = uppers[random.Range(0, 7)];
        lines.push_back(Extended(static_cast<std::uint16_t>(upper)));
        addData(true);
        for (std::uint32_t i = random.Range(0, 5); i > 0; --i) {
            if (random.Range(0, 5) == 0) {
                lines.push_back(random.Range(0, 1) != 0 ? Record(5, 0, {0x00, 0x00, 0x02, 0x00})
                                                        : Record(3, 0, {0x00, 0x00, 0x01, 0x00}));
            }
            addData(false);
        }
    }
    lines.push_back(END_RECORD_LINE);
    return JoinLines(lines);
}

class SrecCrossCheck : public TImageTableTest {
protected:
    void SetUp() override
    {
        TImageTableTest::SetUp();
        if (std::string(KORVAT_SREC_CAT).empty()) {
            GTEST_SKIP() << "srec_cat not found (Debian package srecord)";
        }
    }
    TTempDir dir_;
};

TEST_F(SrecCrossCheck, EmbeddedImage)
{
    std::string path = dir_.Write("embedded.hex", JoinLines(EmbeddedFirmwareLines()));
    TPairs expected;
    ASSERT_TRUE(ReadWithSrecCat(path, &expected));
    ASSERT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), 0);
    EXPECT_EQ(expected.size(), 8470u);
    EXPECT_TRUE(TablePairs() == expected);
}

TEST_F(SrecCrossCheck, GeneratedFilesThroughBothReaders)
{
    for (std::uint32_t seed : {0x1u, 0xC0FFEEu, 0x4B565231u, 0x12345678u, 0xDEADBEEFu, 0x0BADF00Du}) {
        SCOPED_TRACE(seed);
        std::string text = WellFormedFile(seed);
        std::string path = dir_.Write("generated.hex", text);
        TPairs expected;
        ASSERT_TRUE(ReadWithSrecCat(path, &expected)) << text;
        ASSERT_FALSE(expected.empty());

        ResetImageTable();
        ASSERT_EQ(LoadImageFile(path), 0);
        EXPECT_TRUE(TablePairs() == expected) << text;

        ResetImageTable();
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        ASSERT_EQ(LoadEmbeddedImage(lines), 0);
        EXPECT_TRUE(TablePairs() == expected) << text;
    }
}

}  // namespace
