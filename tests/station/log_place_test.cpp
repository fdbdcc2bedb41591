// Where the station may keep its log: a folder on each kind of filesystem,
// faked through statfs (support/fake_statfs.cpp), is refused or accepted,
// and the user's say-so accepts any.

#include "station/log_place.h"
#include "platform/network_filesystem.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Puts the test's folder on a filesystem of `type` while it lives.
class TFakedFilesystem {
public:
    TFakedFilesystem(unsigned long type, const std::string& prefix)
    {
        char setting[32];
        std::snprintf(setting, sizeof setting, "%lx:", type);
        setenv("KORVAT_FAKE_STATFS", (setting + prefix).c_str(), 1);
    }
    ~TFakedFilesystem() { unsetenv("KORVAT_FAKE_STATFS"); }
    TFakedFilesystem(const TFakedFilesystem&) = delete;
    TFakedFilesystem& operator=(const TFakedFilesystem&) = delete;
};

struct TKindCase {
    const char* name;
    unsigned long type;
    const char* kind;  // what NetworkFilesystemOf says; empty: local
};

const TKindCase KIND_CASES[] = {
    {"NFS", 0x6969, "NFS"},
    {"CIFS", 0xFF534D42, "CIFS"},
    {"SMB2", 0xFE534D42, "SMB2"},
    {"OldSmbfs", 0x517B, "SMB"},
    {"FuseAsSshfsIs", 0x65735546, "FUSE"},
    {"Ext4", 0xEF53, ""},
    {"Tmpfs", 0x01021994, ""},
};

class LogPlace : public ::testing::TestWithParam<TKindCase> {
protected:
    TTempDir folder_{"korvat-log-place"};
};

TEST_P(LogPlace, NetworkFilesystemsAreRefusedAndLocalOnesAccepted)
{
    const TKindCase& c = GetParam();
    const TFakedFilesystem faked(c.type, folder_.Path().string());
    // The log is made on first use: its folders need not exist yet.
    const std::string log = folder_.File("not/made/yet/station.sqlite");
    EXPECT_EQ(NetworkFilesystemOf(log), c.kind);

    const bool local = std::string(c.kind).empty();
    const TDone allowed = StationLogPlaceAllowed(log, false);
    EXPECT_EQ(static_cast<bool>(allowed), local);
    if (!local) {
        const std::string why = allowed.Problem().Text();
        EXPECT_NE(why.find(log + " is on a network filesystem (" + c.kind + ")"),
                  std::string::npos)
            << why;
        // What to do instead is the front end's to say, in its own options.
        EXPECT_EQ(why.find("--"), std::string::npos) << why;
        EXPECT_TRUE(allowed.Problem().advice.empty());
    }
    // The user who knows the filesystem may keep it there.
    EXPECT_TRUE(StationLogPlaceAllowed(log, true));
}

INSTANTIATE_TEST_SUITE_P(Kinds, LogPlace, ::testing::ValuesIn(KIND_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogPlaceFake, APathOutsideTheFakedFolderIsAskedOfTheRealFilesystem)
{
    const TTempDir folder("korvat-log-place");
    std::filesystem::create_directory(folder.File("share"));
    const TFakedFilesystem faked(0x6969, folder.File("share"));
    EXPECT_EQ(NetworkFilesystemOf(folder.File("share/log.sqlite")), "NFS");
    // The folder beside it is as real as the system makes it: not the fake.
    EXPECT_NE(NetworkFilesystemOf(folder.File("local/log.sqlite")), "NFS");
}

}  // namespace
