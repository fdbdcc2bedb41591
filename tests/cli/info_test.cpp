// `korvat-flash info` on known input: the embedded image plus a small file
// that overlaps it, carries an odd-length record and a wrong checksum.

#include "cli/flash_main.h"
#include "image/embedded_image.h"
#include "image/image_table.h"

#include <gtest/gtest.h>

#include "support/fresh_process.h"
#include "support/temp_file.h"

#include <fstream>
#include <sstream>
#include <string>

namespace {

struct TInfo {
    int status = -1;
    std::string out;
    std::string err;
};

// Every run loads the embedded image into a fresh table.
class InfoCommand : public FreshProcessTest {};

TInfo Info(const std::vector<std::string>& files, bool lenient = false)
{
    TFlashOptions options;
    options.command = TFlashCommand::INFO;
    options.hexFiles = files;
    options.lenientHex = lenient;
    std::ostringstream out;
    std::ostringstream err;
    TFlashIo io{out, err, false};
    TInfo info;
    info.status = RunFlashCommand(options, io, "");
    info.out = out.str();
    info.err = err.str();
    return info;
}

TEST_F(InfoCommand, EmbeddedImageAlone)
{
    const TInfo info = Info({});
    ASSERT_EQ(info.status, FLASH_EXIT_OK) << info.err;
    for (const char* line : {
             "Image: 8470 entries in 1059 runs\n",
             "  0x000000-0x001FFF   8192 entries  program memory\n",
             "  0xF00000-0xF000FF    256 entries  EEPROM\n",
             "Erase pass:          120 erases of 64 bytes, 0x000200-0x001FFF\n",
             "EEPROM pass:         16 runs sent (command 0x05), those starting at "
             "0xF00080-0xF000FF\n",
             "Upgrade steps:       2238\n",
             "Bytes no pass writes: 640\n",
             "  0x000000-0x0001FF   512 bytes  embedded firmware lines 2-33: below 0x200, the "
             "bootloader's own area\n",
             "  0xF00000-0xF0007F   128 bytes  embedded firmware lines 515-522: lower EEPROM half",
             "  no wrong checksums, no odd-length records\n",
         }) {
        EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
    }
    // The embedded image by name and digest, as --version names it.
    EXPECT_NE(info.out.find(std::string("Embedded image: ") + EmbeddedImageName() + ", SHA-256 " +
                            EmbeddedImageSha256()),
              std::string::npos)
        << info.out;
}

TEST_F(InfoCommand, OverlappingFileWithFaultyRecords)
{
    const TTempFile extra("cli_info_extra", ".hex");
    const std::string& path = extra.Path();
    std::ofstream(path) << ":020000040000FA\n"
                           ":04040000DEADBEEFC0\n"   // over embedded 0x400-0x403
                           ":0310000011223387\n"     // odd: 0x33 for 0x1002 is never stored
                           ":0410100001020304D3\n"   // checksum should be D2
                           ":00000001FF\n";
    // Read as the window reads it: the strict reading refuses such a file.
    const TInfo info = Info({path}, true);
    ASSERT_EQ(info.status, FLASH_EXIT_OK) << info.err;
    const std::string file = path;
    for (const std::string& line : {
             std::string("Image: 8480 entries in 1062 runs\n"),
             "  0x000400-0x000403     4 bytes  embedded firmware line 66: a later entry for the "
             "same address is written after it (" + file + " line 2)\n",
             // The file's 2-byte run at 0x1000 is sent padded to 8 bytes: the
             // padding lands on the embedded image's bytes after it.
             std::string("  0x001002-0x001007     6 bytes  embedded firmware line 258: a later "
                         "run's 0xFF padding is written over it (the run at 0x001000)\n"),
             "  warning: " + file + " line 3: odd record length; its last byte (0x33 for "
             "0x001002) is dropped, not stored\n",
             "  warning: " + file + " line 4: checksum 0xD3 is wrong, the record's bytes need "
             "0xD2\n",
         }) {
        EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
    }
    const std::size_t source = info.out.find("  " + file + " ");
    ASSERT_NE(source, std::string::npos) << info.out;
    const std::string sourceLine = info.out.substr(source, info.out.find('\n', source) - source);
    EXPECT_EQ(sourceLine.substr(sourceLine.size() - 11), " 10 entries") << sourceLine;
}

TEST_F(InfoCommand, FileThatDoesNotLoad)
{
    const TTempFile file("cli_info_bad", ".hex");
    const std::string& path = file.Path();
    std::ofstream(path) << ":04040000DEADBEEFC0\n\n";
    const TInfo info = Info({path});
    EXPECT_EQ(info.status, FLASH_EXIT_USAGE);
    EXPECT_EQ(info.out, "");
    EXPECT_NE(info.err.find(path + ":2: line does not begin with ':'"), std::string::npos)
        << info.err;
}

// Records no request can address refuse the file however it is read, and
// info names every one of them, with where its bytes would have gone.
TEST_F(InfoCommand, NamesEveryRecordNoRequestCanAddress)
{
    const TTempFile file("cli_info_high", ".hex");
    const std::string& path = file.Path();
    std::ofstream(path) << ":020000040100F9\n"
                           ":04010000DEADBEEFC3\n"   // 0x1000100
                           ":020000040000FA\n"
                           ":04040000DEADBEEFC0\n"   // 0x000400: fits
                           ":02000004FFFFFC\n"
                           ":04FFFC00DEADBEEFC9\n"   // 0xFFFFFFFC
                           ":00000001FF\n";
    const std::string TAIL = "reaches past 0xFFFFF8, the last address an 8-byte write can "
                             "start at within a request's 24-bit addresses: cut to 24 bits, its "
                             "write would reach ";
    for (const bool lenient : {false, true}) {
        SCOPED_TRACE(lenient);
        const TInfo info = Info({path}, lenient);
        EXPECT_EQ(info.status, FLASH_EXIT_USAGE);
        EXPECT_EQ(info.out, "");
        EXPECT_EQ(info.err,
                  "korvat-flash: " + path + ":2: data record at 0x01000100 (4 bytes) " + TAIL +
                  "0x000100\n"
                  "korvat-flash: " + path + ":6: data record at 0xFFFFFFFC (4 bytes) " + TAIL +
                  "0xFFFFFC\n");
    }
}

}  // namespace
