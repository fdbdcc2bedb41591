// The simulated library's scenario file: what a bad file says (file, line,
// reason), and how the library starts with one: the message once on
// standard error, no devices, and a device count that answers an error.

#include "korvat_sim_d2xx.h"
#include "scenario.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Checks the scenario loader at three depths: parsing a file directly, turning a path into the
// scenario the library starts with, and loading the built library in a forked child. The tests
// share one folder per test, into which Write puts a scenario whose path then goes to the code
// under test. Error texts are compared whole, so a change of wording in the loader has to be made
// here too. StartLibrary packs the child's findings into its exit code and reads its standard
// error through a pipe.
class ScenarioFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name and the process id keep tests that run at the same time in separate
        // processes out of each other's folder.
        dir_ = std::filesystem::path(::testing::TempDir()) /
               (std::string("scenario_") + test->name() + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string& content)
    {
        const std::string path = (dir_ / "scenario.txt").string();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out. A second Write in the same test replaces the
        // first file.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::filesystem::path dir_;
};

struct TBadScenario {
    const char* name;
    const char* content;
    const char* where;  // ":LINE: reason" after the file's name
};

const TBadScenario BAD_SCENARIOS[] = {
    {"baud that is not a number", "# quick\nbaud = banana\n",
     ":2: baud 'banana' is not a whole number from 1 to 12000000"},
    {"baud out of range", "baud = 0\n", ":1: baud '0' is not a whole number from 1 to 12000000"},
    {"unknown key", "baud = 115200\n\nspeed = 3\n", ":3: unknown key 'speed'"},
    {"no equals sign", "device Nembra\n", ":1: expected key = value, not 'device Nembra'"},
    {"unknown fault", "fault.melt = 1\n", ":1: unknown fault melt"},
    {"bad device fault", "device.drop_to_host = 2\n",
     ":1: unknown device fault or bad value: device.drop_to_host = 2"},
    {"short version", "version = 1.3.0\n",
     ":1: version '1.3.0' is not four numbers 0-255 joined by dots"},
};

TEST_F(ScenarioFile, BadLinesNameFileLineAndReason)
{
    for (const TBadScenario& c : BAD_SCENARIOS) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.content);
        // A fresh scenario and error for each case, so nothing left by an earlier bad file can
        // make a later one pass.
        ksim::d2xx::TScenario scenario;
        std::string error;
        EXPECT_FALSE(ksim::d2xx::LoadScenarioFile(path, &scenario, &error));
        EXPECT_EQ(error, path + c.where);
    }
}

TEST_F(ScenarioFile, MissingFileSaysSo)
{
    const std::string path = (dir_ / "absent.txt").string();
    ksim::d2xx::TScenario scenario;
    std::string error;
    EXPECT_FALSE(ksim::d2xx::LoadScenarioFile(path, &scenario, &error));
    EXPECT_EQ(error, path + ": cannot open: No such file or directory");
}

TEST_F(ScenarioFile, GoodFileIsRead)
{
    const std::string path =
        Write("device = Nembra, KV000007  # the target\ndevice = Other\nbaud = 0x1C200\n"
              "version = 2.0.1.9\nfault.open_fails = 1\n");
    ksim::d2xx::TScenario scenario;
    std::string error;
    ASSERT_TRUE(ksim::d2xx::LoadScenarioFile(path, &scenario, &error)) << error;
    ASSERT_EQ(scenario.devices.size(), 2u);
    // The serial ends before the two spaces and the # comment that follow it on its line.
    EXPECT_EQ(scenario.devices[0].serial, "KV000007");
    EXPECT_EQ(scenario.devices[1].description, "Other");
    // Hexadecimal is accepted: 0x1C200 is 65536 + 49152 + 512 = 115200.
    EXPECT_EQ(scenario.baud, 115200u);
    EXPECT_EQ(scenario.version[0], 2);
    EXPECT_EQ(scenario.version[3], 9);
}

TEST_F(ScenarioFile, StartScenarioFailsTheStartOnlyForABadFile)
{
    // Starts with old text to prove that a start without trouble clears the error instead of
    // leaving it alone.
    std::string error = "stale";
    EXPECT_EQ(ksim::d2xx::StartScenario(nullptr, &error).devices.size(), 1u);
    EXPECT_EQ(error, "");
    EXPECT_EQ(ksim::d2xx::StartScenario("", &error).devices.size(), 1u);
    EXPECT_EQ(error, "");

    const std::string path = Write("baud = banana\n");
    const ksim::d2xx::TScenario failed = ksim::d2xx::StartScenario(path.c_str(), &error);
    EXPECT_EQ(error, path + ":1: baud 'banana' is not a whole number from 1 to 12000000");
    EXPECT_TRUE(failed.devices.empty());
    // The same 18 that LibraryWithABadScenarioFailsAtStart gets back from the loaded library as
    // its device count's status.
    EXPECT_EQ(failed.faults.at(KORVAT_SIM_COUNT_STATUS), 18);
    EXPECT_EQ(failed.faults.at(KORVAT_SIM_LISTINGS_FAIL), -1);
}

// Loads the simulated library in a child process with KORVAT_SIM_SCENARIO
// set, counts its devices the way the program does, and returns the status,
// the count and what the library wrote on standard error.
struct TStart {
    // -1 stays when the pipe could not be made or the child did not exit normally, and it matches
    // no expected status or count.
    int status = -1;
    int count = -1;
    std::string err;
};

TStart StartLibrary(const std::string& scenarioPath)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = fork();
    // The environment variable and the loaded library stay in the child, so each call sees a
    // library that starts anew and the test process is left as it was.
    if (child == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // Set before dlopen, so the path is already there however early the library reads it.
        setenv("KORVAT_SIM_SCENARIO", scenarioPath.c_str(), 1);
        void* library = dlopen(KORVAT_SIM_D2XX_PATH, RTLD_NOW | RTLD_LOCAL);
        // 101 and 102 decode in the parent as status 10 with count 1 or 2, which no test here
        // expects.
        if (library == nullptr) _exit(101);
        using TListDevices = std::uint32_t (*)(void*, void*, std::uint32_t);
        auto listDevices = reinterpret_cast<TListDevices>(dlsym(library, "FT_ListDevices"));
        if (listDevices == nullptr) _exit(102);
        constexpr std::uint32_t LIST_NUMBER_ONLY = 0x80000000;
        // A value the library should overwrite: if it answered 0 without storing a count, the exit
        // code would be 99 and the parent would see status 9, count 9.
        std::uint32_t count = 99;
        const std::uint32_t status = listDevices(&count, nullptr, LIST_NUMBER_ONLY);
        // Twice: the message belongs to the start, not to each call.
        listDevices(&count, nullptr, LIST_NUMBER_ONLY);
        // An exit code holds 0 to 255, so this packing suits a status up to 25 and a count below
        // 10: a failure of 18 becomes 180, two devices become 2. _exit skips the exit handlers the
        // child inherited from the test program.
        _exit(static_cast<int>(status * 10 + (status == 0 ? count : 0)));
    }
    // The parent's copy of the write end must go, or read would never report the end of the pipe
    // after the child exits.
    close(pipeFds[1]);
    TStart start;
    char buffer[512];
    ssize_t got = 0;
    // Drains the pipe before waiting: a child blocked on a full pipe could not exit, and waitpid
    // would then hang.
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        start.err.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    int wait = 0;
    waitpid(child, &wait, 0);
    if (!WIFEXITED(wait)) {
        ADD_FAILURE() << "the child did not exit";
        return start;
    }
    const int code = WEXITSTATUS(wait);
    start.status = code / 10;
    start.count = code % 10;
    return start;
}

TEST_F(ScenarioFile, LibraryWithABadScenarioFailsAtStart)
{
    struct {
        const char* name;
        std::string path;
        std::string reason;
    } cases[] = {
        {"missing file", (dir_ / "absent.txt").string(), ": cannot open: No such file or directory"},
        {"bad line", Write("device = Nembra\nbaud = banana\n"),
         ":2: baud 'banana' is not a whole number from 1 to 12000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TStart start = StartLibrary(c.path);
        EXPECT_EQ(start.status, 18) << "FT_OTHER_ERROR";
        // Comparing all of standard error also proves the message came once, since the child calls
        // the library twice.
        EXPECT_EQ(start.err, "libftd2xx (simulated): KORVAT_SIM_SCENARIO: " + c.path + c.reason +
                                 "; starting with no devices\n");
    }
}

TEST_F(ScenarioFile, LibraryWithAGoodScenarioStartsQuietly)
{
    const TStart start = StartLibrary(Write("device = Nembra\ndevice = Other, X1\n"));
    EXPECT_EQ(start.status, 0);
    EXPECT_EQ(start.count, 2);
    EXPECT_EQ(start.err, "");
}

}  // namespace
