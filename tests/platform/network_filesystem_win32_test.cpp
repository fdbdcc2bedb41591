// The network filesystem check on Windows: a UNC path, however written, is
// one; a drive letter on a local disk and the \\?\ form of one are not.
// (Run under Wine, whose C: is a local disk.)

#include <gtest/gtest.h>

#include "platform/network_filesystem.h"

namespace {

TEST(NetworkFilesystemWin32, UncPathsAreNetworkAndLocalDrivesAreNot)
{
    struct TCase {
        const char* path;
        const char* kind;
    };
    const TCase cases[] = {
        {"\\\\server\\share\\station.sqlite", "a UNC path"},
        {"//server/share/station.sqlite", "a UNC path"},
        {"\\\\?\\UNC\\server\\share\\station.sqlite", "a UNC path"},
        {"\\\\?\\C:\\korvat\\station.sqlite", ""},
        {"C:\\korvat\\not\\made\\station.sqlite", ""},
        {"relative\\station.sqlite", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(NetworkFilesystemOf(c.path), c.kind) << c.path;
    }
}

}  // namespace
