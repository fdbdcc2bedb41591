// The embedded firmware image: the committed file is the generator's output,
// the build carries exactly that file, its framing is what the bootloader
// expects, and reading it fills the table as the programming passes need.

#include "image/embedded_image.h"
#include "image/image_table.h"
#include "image_test_support.h"
#include "support/file_text.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Splits at '\n' and drops it: "a\n\nb" gives "a", "" and "b", while a final line end adds no
// empty line. A '\r' stays on its line.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Positions count from 0, where the ':' is, so a record has its length at 1, its offset at 3 and
// 5, its type at 7 and its data from 9.
unsigned HexByte(const std::string& line, std::size_t position)
{
    return static_cast<unsigned>(std::stoul(line.substr(position, 2), nullptr, 16));
}

TEST(FirmwareFile, CommittedImageIsTheGeneratorOutput)
{
    TTempDir dir;
    std::string generated = (dir.Path() / "generated.hex").string();
    std::string command = std::string("\"") + MAKE_FIRMWARE + "\" \"" + generated + "\"";
#if defined(_WIN32)
    // cmd.exe drops the first and the last quote of the whole line.
    command = "\"" + command + "\"";
#endif
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string committed = FileText(KORVAT_FIRMWARE_HEX);
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(FileText(generated) == committed)
        << "firmware/korvat.hex differs from make_firmware's output; regenerate it (firmware/README.md)";
}

TEST(FirmwareFile, BuildCarriesTheChosenFile)
{
    EXPECT_EQ(EmbeddedFirmwareLines(), SplitLines(FileText(KORVAT_EMBEDDED_HEX)));
}

// The SHA-256 of a file by an independent hand (coreutils' sha256sum).
std::string Sha256Sum(const std::string& path)
{
    const std::string command = "sha256sum '" + path + "'";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            text += buffer;
        }
        pclose(pipe);
    }
    // sha256sum prints the digest, a space and then the file name. With no output, find gives npos
    // and the result is empty, which the caller's check for 64 digits catches.
    return text.substr(0, text.find(' '));
}

TEST(FirmwareFile, IdentityNamesTheEmbeddedFile)
{
#if defined(_WIN32)
    GTEST_SKIP() << "sha256sum, the independent digest, is a Linux tool; the Linux build checks this";
#endif
    const std::string path = KORVAT_EMBEDDED_HEX;
    // With no '/' in the path, npos + 1 wraps to 0 and the whole path is the name.
    EXPECT_EQ(EmbeddedImageName(), path.substr(path.rfind('/') + 1));
    const std::string digest = Sha256Sum(path);
    ASSERT_EQ(digest.size(), 64u) << "sha256sum gave: " << digest;
    EXPECT_EQ(EmbeddedImageSha256(), digest);
    // The stand-in by its content, not its name.
    EXPECT_EQ(EMBEDDED_IMAGE_IS_STAND_IN, digest == Sha256Sum(KORVAT_FIRMWARE_HEX));
}

TEST(FirmwareFile, FramingIsWhatTheBootloaderExpects)
{
    const std::vector<std::string>& lines = EmbeddedFirmwareLines();
    // Fatal, because the group table below indexes lines up to 535.
    ASSERT_EQ(lines.size(), 535u);
    // {first line, line count, type, length, first offset} for each group, lines from 1.
    struct {
        std::size_t first, count;
        unsigned type, length, offset, upper;
    } groups[] = {
        {1, 1, 4, 2, 0, 0x0000},     {2, 512, 0, 16, 0x0000, 0}, {514, 1, 4, 2, 0, 0x00F0},
        {515, 16, 0, 16, 0x0000, 0}, {531, 1, 4, 2, 0, 0x0030},  {532, 1, 0, 14, 0x0000, 0},
        {533, 1, 4, 2, 0, 0x0020},   {534, 1, 0, 8, 0x0000, 0},  {535, 1, 1, 0, 0x0000, 0},
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        ASSERT_EQ(line[0], ':');
        ASSERT_LE(line.size(), 43u);
        // The ':' plus whole pairs of digits is an odd length; the loop below needs it to find two
        // digits at every step.
        ASSERT_EQ(line.size() % 2, 1u);
        unsigned sum = 0;
        for (std::size_t i = 1; i < line.size(); i += 2) {
            sum += HexByte(line, i);
        }
        // The checksum byte brings the sum of the record's bytes to a multiple of 256:
        // ":00000001FF" gives 0x01 + 0xFF = 0x100.
        EXPECT_EQ(sum & 0xFF, 0u) << "bad checksum";
        // 11 is the ':' and the ten digits of length, offset, type and checksum; 16 data bytes
        // give 11 + 32 = 43, the limit above.
        EXPECT_EQ(line.size(), 11 + 2 * HexByte(line, 1));
    }
    for (const auto& g : groups) {
        for (std::size_t n = g.first; n < g.first + g.count; ++n) {
            const std::string& line = lines[n - 1];
            SCOPED_TRACE(line);
            EXPECT_EQ(HexByte(line, 7), g.type);
            EXPECT_EQ(HexByte(line, 1), g.length);
            EXPECT_EQ((HexByte(line, 3) << 8) | HexByte(line, 5), g.offset + 16 * (n - g.first));
            // The two data bytes of a type 4 record are the upper half of the address, so 0x00F0
            // puts the records after it at 0xF00000. For other types, upper is unused.
            if (g.type == 4) {
                EXPECT_EQ((HexByte(line, 9) << 8) | HexByte(line, 11), g.upper);
            }
        }
    }
}

using EmbeddedImage = TImageTableTest;

TEST_F(EmbeddedImage, FillsTheTableInReadingOrder)
{
    ASSERT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), 0);
    // One entry for each data byte: 8192 + 256 + 14 + 8.
    ASSERT_EQ(imageCount, 8470);
    // {first entry, count, first address, line of the first entry}
    struct {
        int first, count;
        std::uint32_t address;
        std::int32_t line;
    } regions[] = {
        {0, 8192, 0x000000, 2}, {8192, 256, 0xF00000, 515}, {8448, 14, 0x300000, 532}, {8462, 8, 0x200000, 534}};
    for (const auto& r : regions) {
        SCOPED_TRACE(r.first);
        for (int i = 0; i < r.count; ++i) {
            ASSERT_EQ(ImageTable[r.first + i].address, r.address + static_cast<std::uint32_t>(i));
            // 16 entries share a line: i = 8191 gives 2 + 511 = 513.
            ASSERT_EQ(ImageTable[r.first + i].line, r.line + i / 16);
            ASSERT_LE(ImageTable[r.first + i].value, 0xFF);
        }
    }
    EXPECT_EQ(ImageTable[0].address, 0x000000u);
    EXPECT_EQ(ImageTable[0].line, 2);
    EXPECT_EQ(ImageTable[8191].address, 0x001FFFu);
    EXPECT_EQ(ImageTable[8191].line, 513);
    EXPECT_EQ(ImageTable[8192].address, 0xF00000u);
    EXPECT_EQ(ImageTable[8192].line, 515);
    EXPECT_EQ(ImageTable[8448].address, 0x300000u);
    EXPECT_EQ(ImageTable[8448].line, 532);
    EXPECT_EQ(ImageTable[8469].address, 0x200007u);
    EXPECT_EQ(ImageTable[8469].line, 534);
}

// The programming passes skip 8-byte runs that are all 0xFF, so the image
// must have both kinds where they are written, and the areas they are not.
TEST_F(EmbeddedImage, ContentLooksLikeFirmware)
{
    ASSERT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), 0);
    // Returns how many 8-entry runs are all 0xFF and leaves the number of other runs in *filled,
    // which restarts at 0 on each call. The arguments are table indexes, and count must be a
    // multiple of 8, or the last run reads past the range.
    auto erasedRuns = [](int first, int count, int* filled) {
        int erased = 0;
        *filled = 0;
        for (int run = first; run < first + count; run += 8) {
            bool allFF = true;
            for (int i = run; i < run + 8; ++i) {
                allFF = allFF && ImageTable[i].value == 0xFF;
            }
            (allFF ? erased : *filled) += 1;
        }
        return erased;
    };
    int filled = 0;
    // In the first region index and address agree, so this covers 0x200 to 0x1FFF: 7680 / 8 = 960
    // runs.
    EXPECT_GT(erasedRuns(0x200, 0x2000 - 0x200, &filled), 0);
    EXPECT_GT(filled, 500);
    erasedRuns(0, 0x200, &filled);
    EXPECT_GT(filled, 40) << "the bootloader area is filled too";
    EXPECT_GT(erasedRuns(8192, 128, &filled), 0);
    EXPECT_GT(filled, 0) << "EEPROM low half";
    EXPECT_GT(erasedRuns(8192 + 128, 128, &filled), 0);
    EXPECT_GT(filled, 0) << "EEPROM high half";
    EXPECT_NE(ImageTable[8448 + 1].value, 0xFF) << "configuration bytes";
    EXPECT_NE(ImageTable[8462].value, 0xFF) << "ID bytes";
}

TEST_F(EmbeddedImage, FourthReadFillsTheTableAndEmptiesIt)
{
    for (int read = 1; read <= 3; ++read) {
        ASSERT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), 0);
        ASSERT_EQ(imageCount, 8470 * read);
    }
    // 25410 + 8470 = 33880 exceeds the table's 32000. The failure drops the three good reads as
    // well, instead of going back to 25410.
    EXPECT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), -1);
    EXPECT_EQ(imageCount, 0);
    // 32000 - 25410 = 6590 entries of the fourth read were stored.
    EXPECT_EQ(ImageTable[MAX_IMAGE_ENTRIES - 1].address, static_cast<std::uint32_t>(6590 - 1));
}

}  // namespace
