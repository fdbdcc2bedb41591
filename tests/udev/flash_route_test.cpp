// korvat-flash on a Linux machine without the D2XX library: the device found
// through udev (umockdev's testbed, which the child inherits through
// LD_PRELOAD and UMOCKDEV_DIR) and reached through the kernel-driver route,
// its node a symbolic link to korvat-devsim's pseudo-terminal.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/devsim_process.h"
#include "support/file_text.h"
#include "support/temp_file.h"
#include "udev_testbed.h"

namespace {

using namespace std::chrono_literals;

// A quick device: a fast line and short service times keep a whole upgrade
// to a few seconds; the host's --fast ends every wait at the answer.
const std::vector<std::string> QUICK_DEVICE = {"--baud", "115200", "--erase-us", "200",
                                               "--write-us", "100"};

TChildResult Flash(const std::vector<std::string>& arguments, std::chrono::seconds limit = 60s)
{
    std::vector<std::string> argv = {KORVAT_FLASH_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // No D2XX library on the search path: the machine as shipped.
    return RunChild(argv, {{"LD_LIBRARY_PATH", ""}}, limit);
}

TEST(FlashSerialRoute, NoOptionsFindsTheDeviceAndCompletesAnUpgrade)
{
    TDevsimProcess devsim(QUICK_DEVICE);
    ASSERT_FALSE(devsim.Path().empty());
    TUdevTestbed bed;
    bed.Add({"1-2", 0x0403, 0x6001, "FT232R USB UART", "A1", "ttyUSB0"});
    bed.AddServedBy({"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB1"}, devsim.Path());
    bed.AddPlainTty("ttyS0");

    const TTempFile trace("korvat-route-trace", ".txt");
    const TChildResult run = Flash({"--fast", "--trace", trace.Path()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Programming Succesfull\n");
    // udev's serial number goes where USB's does (the trace's header, --json).
    std::ifstream traced(trace.Path());
    std::string line;
    for (int k = 0; k < 4 && std::getline(traced, line); ++k) {
    }
    EXPECT_EQ(line, "# port: /dev/ttyUSB1, serial number KV1");
    EXPECT_NE(run.err.find("using the serial port /dev/ttyUSB1 (\"Nembra\", serial KV1)"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("upgrading through /dev/ttyUSB1"), std::string::npos) << run.err;
    // udev knows the device behind the port: its line names it.
    EXPECT_NE(run.err.find("device: Nembra, serial number KV1, on /dev/ttyUSB1;"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(devsim.Stop(), 0);
}

// --json names the port a failed open was on, not USB.
TEST(FlashSerialRoute, JsonNamesThePortThatCouldNotBeOpened)
{
    // A node that is no terminal: the open fails, the port stays named.
    TUdevTestbed bed;
    bed.Add({"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB1"});
    const TChildResult run = Flash({"--json"}, 20s);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.out.find("\"port\": \"/dev/ttyUSB1\""), std::string::npos) << run.out;
}

// The outcomes that end before any byte is sent, as a table.
TEST(FlashSerialRoute, NoDeviceOrAChoiceToMakeEndsWithWhatToDo)
{
    struct TCase {
        const char* name;
        std::vector<TUsbSerialAdapter> adapters;
        std::vector<std::string> arguments;
        std::vector<std::string> errMentions;
    };
    const TUsbSerialAdapter other{"1-3", 0x0403, 0x6001, "FT232R USB UART", "A1", "ttyUSB0"};
    const TUsbSerialAdapter first{"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB1"};
    const TUsbSerialAdapter second{"1-2", 0x0403, 0x6015, "Nembra", "KV2", "ttyUSB2"};
    const TCase cases[] = {
        {"no candidate, no options", {other}, {}, {"no device found", "D2XX library", "No serial port of an FTDI device described \"Nembra\""}},
        {"no candidate, --port auto", {other}, {"--port", "auto"}, {"no device found", "No serial port"}},
        {"two candidates", {first, second}, {}, {"several devices found", "--serial", "/dev/ttyUSB1  \"Nembra\"  serial KV1", "/dev/ttyUSB2  \"Nembra\"  serial KV2"}},
        {"two candidates, --port auto", {first, second}, {"--port", "auto"}, {"several devices found", "/dev/ttyUSB2"}},
        {"a serial number none has", {first, second}, {"--serial", "KV9"}, {"none has the serial number KV9", "/dev/ttyUSB1", "/dev/ttyUSB2"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TUdevTestbed bed;
        for (const TUsbSerialAdapter& a : c.adapters) bed.Add(a);
        const TChildResult run = Flash(c.arguments, 20s);
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_EQ(run.out, "");
        for (const std::string& mention : c.errMentions) {
            EXPECT_NE(run.err.find(mention), std::string::npos) << mention << "\n" << run.err;
        }
    }
}

TEST(FlashSerialRoute, SerialNumberPicksOneOfTwo)
{
    TDevsimProcess devsim(QUICK_DEVICE);
    ASSERT_FALSE(devsim.Path().empty());
    TUdevTestbed bed;
    bed.Add({"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB1"});
    bed.AddServedBy({"1-2", 0x0403, 0x6015, "Nembra", "KV2", "ttyUSB2"}, devsim.Path());
    const TChildResult run = Flash({"--port", "auto", "--serial", "KV2", "--fast", "-q"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Programming Succesfull\n");
}

TEST(FlashSerialRoute, ListShowsEveryFtdiTtyWithNodeDescriptionAndSerial)
{
    TUdevTestbed bed;
    bed.Add({"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB1"});
    bed.Add({"1-3", 0x0403, 0x6001, "FT232R USB UART", "A1", "ttyUSB0"});
    bed.Add({"1-4", 0x067b, 0x2303, "USB-Serial Controller", "P1", "ttyUSB5"});
    const TChildResult run = Flash({"list"}, 20s);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::size_t section = run.out.find("FTDI serial ports (kernel driver):");
    ASSERT_NE(section, std::string::npos) << run.out;
    const std::string ports = run.out.substr(section, run.out.find("Serial ports:") - section);
    for (const char* row : {"/dev/ttyUSB1", "Nembra", "KV1", "/dev/ttyUSB0", "FT232R USB UART", "A1"}) {
        EXPECT_NE(ports.find(row), std::string::npos) << row << "\n" << run.out;
    }
    EXPECT_EQ(ports.find("/dev/ttyUSB5  "), std::string::npos) << "not an FTDI chip\n" << run.out;
}

// A port the user may not open: korvat-flash runs as an unprivileged user
// (setpriv), and the node points at korvat-devsim's pseudo-terminal, which
// belongs to root with no access for others, so the open fails with EACCES
// exactly as a /dev/ttyUSB0 of group dialout does for a user outside it.
TEST(FlashSerialRoute, PortWithoutPermissionSaysHowToGetIt)
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root to run korvat-flash as another user (setpriv)";
    }
    TDevsimProcess devsim(QUICK_DEVICE);
    ASSERT_FALSE(devsim.Path().empty());
    ASSERT_EQ(chmod(devsim.Path().c_str(), 0600), 0);
    TUdevTestbed bed;
    bed.AddServedBy({"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB0"}, devsim.Path());
    // The testbed itself stays open to that user (its folders, and the
    // sockets umockdev's preload library talks to): only the port is refused.
    namespace fs = std::filesystem;
    fs::permissions(bed.Root(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(bed.Root())) {
        if (entry.is_symlink()) continue;
        if (entry.is_directory()) {
            fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        } else {
            fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_write, fs::perm_options::add);
        }
    }

    const TChildResult run = RunChild({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                       "--clear-groups", KORVAT_FLASH_PATH, "--fast"},
                                      {{"LD_LIBRARY_PATH", ""}}, 20s);
    EXPECT_EQ(run.status, 3) << run.err;
    for (const char* mention : {"/dev/ttyUSB0 cannot be opened", "No permission",
                                "packaging/70-korvat-ftdi.rules", "dialout"}) {
        EXPECT_NE(run.err.find(mention), std::string::npos) << mention << "\n" << run.err;
    }
}

// Unplugged mid-run: the adapter leaves the testbed and korvat-devsim ends,
// hanging its line up as the kernel does for a removed USB tty. The run ends
// with "Programming error" at once instead of retrying a dead line.
TEST(FlashSerialRoute, DeviceUnpluggedMidRunEndsInProgrammingError)
{
    auto devsim = std::make_unique<TDevsimProcess>(std::vector<std::string>{"--baud", "9600"});
    ASSERT_FALSE(devsim->Path().empty());
    TUdevTestbed bed;
    const std::string tty =
        bed.AddServedBy({"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB0"}, devsim->Path());
    // Unplugged once the trace shows the erase pass under way, however
    // slowly the machine runs the program.
    const TTempFile trace("udev_unplug_trace", ".txt");
    TChildResult run;
    std::thread flash([&run, &trace] { run = Flash({"--fast", "--trace", trace.Path()}, 60s); });
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (FileText(trace.Path()).find("CMD_ERASE_PROGRAM") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    bed.Unplug(tty);
    devsim->Stop();
    flash.join();
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "Programming error\n");
}

}  // namespace
