// The platform seams of korvat-flash: where --simulate looks for the
// simulated D2XX library. One table per platform: the layouts are the
// platform's own.

#include "cli/host_system.h"
#include "platform/simulated_library.h"
#include "cli/station.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fresh folder of its own for each test, removed afterwards.
class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device random;
        root_ = fs::path(::testing::TempDir()) /
                ("korvat_host_system_" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(root_);
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(root_, error);
    }
    void Touch(const fs::path& relative)
    {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << "x";
    }

    fs::path root_;
};

struct TLayoutCase {
    const char* name;
    const char* executable;            // relative to the scratch folder
    std::vector<const char*> files;    // relative to the scratch folder
    const char* expectedFolder;        // relative; nullptr: not found
};

#if defined(_WIN32)
const TLayoutCase LAYOUT_CASES[] = {
    {"sim folder beside the program", "bin/korvat-flash.exe", {"bin/sim/FTD2XX.dll"}, "bin/sim"},
    {"library beside the program is not the simulated one", "bin/korvat-flash.exe",
     {"bin/FTD2XX.dll"}, nullptr},
    {"empty sim folder", "bin/korvat-flash.exe", {"bin/sim/readme.txt"}, nullptr},
    {"the Linux build-tree layout is not searched", "src/cli/korvat-flash.exe",
     {"sim/d2xx/FTD2XX.dll"}, nullptr},
};
#else
const TLayoutCase LAYOUT_CASES[] = {
    {"build tree", "src/cli/korvat-flash", {"sim/d2xx/libftd2xx.so"}, "sim/d2xx"},
    {"installation", "bin/korvat-flash", {"lib/korvat-firmware/sim/libftd2xx.so"},
     "lib/korvat-firmware/sim"},
    {"neither", "bin/korvat-flash", {"bin/libftd2xx.so"}, nullptr},
};
#endif

TEST_F(ScratchFolder, SimulatedLibraryFolderLayouts)
{
    for (const TLayoutCase& layout : LAYOUT_CASES) {
        SCOPED_TRACE(layout.name);
        TearDown();
        SetUp();
        Touch(layout.executable);
        for (const char* file : layout.files) {
            Touch(file);
        }
        const std::string found = FindSimulatedLibraryFolder((root_ / layout.executable).string());
        if (layout.expectedFolder == nullptr) {
            EXPECT_EQ(found, "");
        } else {
            EXPECT_EQ(fs::weakly_canonical(found), fs::weakly_canonical(root_ / layout.expectedFolder));
        }
    }
}

TEST(HostSystem, NoExecutableNoFolder)
{
    EXPECT_EQ(FindSimulatedLibraryFolder(""), "");
    EXPECT_FALSE(ExecutablePath().empty());
}

TEST(HostSystem, NothingLoadedIsNotTheSimulatedLibrary)
{
    // This test program never loads the D2XX library.
    EXPECT_FALSE(LoadedD2xxLibraryIsIn(fs::current_path().string()));
}

}  // namespace

#if defined(_WIN32)
// The default station log is where --help says it is:
// %LOCALAPPDATA%\Korvat Firmware\station.sqlite.
TEST(HostSystem, DefaultStationLogIsInLocalAppData)
{
    const char* local = std::getenv("LOCALAPPDATA");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(DefaultStationLogPath(), std::string(local) + "\\Korvat Firmware\\station.sqlite");
}
#endif
