// --lenient-hex through the whole program against korvat-devsim: a file with
// a wrong record checksum, which the strict reading refuses, is programmed
// as the window would program it, and its bytes land where the record says.

#include "support/child_process.h"
#include "support/temp_dir.h"

#include "image/image_table.h"
#include "image/strict_hex_file.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using std::chrono::seconds;

const std::string FLASH = KORVAT_FLASH_PATH;
const std::string DEVSIM = KORVAT_DEVSIM_PATH;

// The checksum of line 2 should be 0x68.
const char* const BAD_CHECKSUM_FILE =
    ":020000040000FA\n:10100000000102030405060708090A0B0C0D0E0F00\n:00000001FF\n";

TEST(HexProcess, LenientFileIsProgrammedAsTheRecordSays)
{
    const std::string hexIn = TestPath("in.hex");
    std::ofstream(hexIn) << BAD_CHECKSUM_FILE;
    const std::string hexOut = TestPath("out.hex");

    TBackgroundChild devsim({DEVSIM, "--baud", "115200", "--hex-out", hexOut}, {});
    const std::string port = devsim.FirstLine(seconds(10));
    ASSERT_EQ(port.rfind("/dev/", 0), 0u) << port;

    // Strictly read, the file is refused before the port is even opened.
    const TChildResult strict =
        RunChild({FLASH, "--port", port, "--fast", "--hex", hexIn}, {}, seconds(30));
    EXPECT_EQ(strict.status, 2);
    EXPECT_NE(strict.err.find(hexIn + ":2: record checksum 0x00 is wrong, expected 0x68"),
              std::string::npos)
        << strict.err;

    const TChildResult lenient = RunChild(
        {FLASH, "--port", port, "--fast", "-q", "--lenient-hex", "--hex", hexIn}, {}, seconds(120));
    ASSERT_FALSE(lenient.timedOut);
    EXPECT_EQ(lenient.status, 0) << lenient.err;
    EXPECT_EQ(lenient.out, "Programming Succesfull\n");
    EXPECT_NE(lenient.err.find("warning: " + hexIn + ":2: record checksum"), std::string::npos)
        << lenient.err;
    EXPECT_EQ(devsim.Stop(seconds(10)), 0);

    // The device's memory, as korvat-devsim wrote it (a well-formed file).
    imageCount = 0;
    const TDone loaded = LoadStrictHexFile(hexOut);
    ASSERT_TRUE(loaded) << loaded.Problem().line << ": " << loaded.Problem().what;
    int found = 0;
    for (std::int32_t i = 0; i < imageCount; ++i) {
        const ImageEntry& entry = ImageTable[i];
        if (entry.address >= 0x1000 && entry.address < 0x1010) {
            EXPECT_EQ(entry.value, entry.address - 0x1000) << std::hex << entry.address;
            ++found;
        }
    }
    EXPECT_EQ(found, 16);
    imageCount = 0;
}

}  // namespace
