// A station whose log would lie on a network share refuses to start, exit
// status 2, before any device is touched, and says to keep the log on a
// local disk; --log-allow-network lets it run. The share is faked: the
// stand-in for statfs (support/fake_statfs.cpp) is preloaded into the
// station and puts the test's folder on NFS.

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using std::chrono::seconds;

const std::string FLASH = KORVAT_FLASH_PATH;

TEST(NetworkLog, AStationLogOnAShareIsRefusedUnlessAllowed)
{
    const TTempDir share("korvat-share");
    const std::string log = share.File("station.sqlite");
    // No device is there: the refusal comes before any is looked for, and
    // the run allowed past it ends at the search.
    const std::string port = "/dev/korvat-no-such-port";
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::map<std::string, std::string> environment = {
        {"LD_PRELOAD", KORVAT_FAKE_STATFS_PATH},
        {"KORVAT_FAKE_STATFS", "6969:" + share.Path().string()},
        // A sanitizer runtime insists on coming first; the preload ahead of it is harmless.
        {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}};

    for (const char* command : {"--all", "station"}) {
        SCOPED_TRACE(command);
        const TChildResult refused =
            RunChild({FLASH, command, "--port", port, "--log", log}, environment, seconds(60));
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_NE(refused.err.find("korvat-flash: the station log cannot be opened: " + log +
                                   " is on a network filesystem (NFS)"),
                  std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("keep the log on a local disk"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("--log-allow-network"), std::string::npos) << refused.err;
        EXPECT_EQ(refused.err.find("no device found"), std::string::npos) << refused.err;
        EXPECT_NE(access(log.c_str(), F_OK), 0) << "no log is made on the share";
    }

    const TChildResult allowed =
        RunChild({FLASH, "--all", "--port", port, "-q", "--log", log, "--log-allow-network"},
                 environment, seconds(60));
    EXPECT_EQ(allowed.status, 3) << allowed.err;
    EXPECT_NE(allowed.err.find("no device found"), std::string::npos) << allowed.err;
    EXPECT_EQ(access(log.c_str(), F_OK), 0) << "the log was made where it was allowed";

    const TChildResult alone = RunChild({FLASH, "--log-allow-network"}, {}, seconds(60));
    EXPECT_EQ(alone.status, 2);
    EXPECT_NE(alone.err.find("--log-allow-network goes with --all or station"), std::string::npos)
        << alone.err;
}

}  // namespace
