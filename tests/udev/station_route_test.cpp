// korvat-flash station on the serial route with devices plugged in and out
// while it runs: umockdev's testbed (inherited by the station and its
// workers through LD_PRELOAD and UMOCKDEV_DIR) stands for udev and sysfs,
// korvat-devsim for the devices behind the ttys.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/devsim_process.h"
#include "support/file_output_child.h"
#include "support/temp_file.h"
#include "udev_testbed.h"

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> QUICK_DEVICE = {"--baud", "115200", "--erase-us", "200",
                                               "--write-us", "100"};

int CountLines(const std::string& text, const std::string& part)
{
    std::istringstream in(text);
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        count += line.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

TEST(StationSerialRoute, EachDeviceOnceAndAgainAfterReplug)
{
    auto first = std::make_unique<TDevsimProcess>(QUICK_DEVICE);
    auto second = std::make_unique<TDevsimProcess>(QUICK_DEVICE);
    ASSERT_FALSE(first->Path().empty());
    ASSERT_FALSE(second->Path().empty());
    TUdevTestbed bed;
    // Another FTDI adapter that is not the target is left alone.
    bed.Add({"1-3", 0x0403, 0x6001, "FT232R USB UART", "A9", "ttyUSB2"});
    const std::string a1 =
        bed.AddServedBy({"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB0"}, first->Path());
    bed.AddServedBy({"1-2", 0x0403, 0x6001, "Nembra", "KV2", "ttyUSB1"}, second->Path());

    const TTempFile slots("station_slots", ".txt");
    {
        std::ofstream file(slots.Path());
        file << "A1 = 1-1\nA2 = 1-2\n";
    }
    const TTempFile log("station_log", ".sqlite");
    TFileOutputChild station({KORVAT_FLASH_PATH, "station", "--settle", "0.2", "--fast",
                              "--slots", slots.Path(), "--log", log.Path()},
                             {{"LD_LIBRARY_PATH", ""}}, log.Path() + ".out", log.Path() + ".err");
    ASSERT_TRUE(station.WaitFor(" success", 2, 60s)) << station.Err();
    EXPECT_EQ(CountLines(station.Out(), "A1  KV1  /dev/ttyUSB0  success"), 1) << station.Out();
    EXPECT_EQ(CountLines(station.Out(), "A2  KV2  /dev/ttyUSB1  success"), 1) << station.Out();
    // Left plugged in, nothing is upgraded again.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(CountLines(station.Out(), "success"), 2) << station.Out();

    // A1 out and in again, now behind another device with the same serial:
    // upgraded again, and marked as one that had this image already.
    bed.Unplug(a1);
    EXPECT_EQ(first->Stop(), 0);
    ASSERT_TRUE(station.WaitFor("A1 KV1: unplugged", 1, 10s, true)) << station.Err();
    // umockdev leaves the removed device's links in its /sys/bus, which the
    // kernel removes; gone, the same USB place can be added again. The tty
    // gets a new name, as a replugged adapter may.
    for (const char* link : {"/sys/bus/usb/devices/1-1", "/sys/bus/usb/devices/1-1:1.0"}) {
        unlink((bed.Root() + link).c_str());
    }
    auto replugged = std::make_unique<TDevsimProcess>(QUICK_DEVICE);
    bed.AddServedBy({"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB3"}, replugged->Path());
    ASSERT_TRUE(station.WaitFor(" success", 3, 60s)) << station.Err();
    EXPECT_EQ(CountLines(station.Out(), "A1  KV1  /dev/ttyUSB3  success"), 1) << station.Out();
    EXPECT_NE(station.Out().find("(already had this image)"), std::string::npos) << station.Out();

    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(30s), 0) << station.Err();
    EXPECT_EQ(replugged->Stop(), 0);
    EXPECT_EQ(second->Stop(), 0);

    // Three attempts on record, each where it happened.
    const TChildResult rows = RunChild(
        {KORVAT_FLASH_PATH, "log", "--log", log.Path(), "--format", "csv"}, {}, 30s);
    EXPECT_EQ(rows.status, 0) << rows.err;
    EXPECT_EQ(CountLines(rows.out, ",A1,1-1,KV1,/dev/ttyUSB0,serial,success,0,"), 1) << rows.out;
    EXPECT_EQ(CountLines(rows.out, ",A1,1-1,KV1,/dev/ttyUSB3,serial,success,0,"), 1) << rows.out;
    EXPECT_EQ(CountLines(rows.out, ",A2,1-2,KV2,/dev/ttyUSB1,serial,success,0,"), 1) << rows.out;
    for (const char* suffix : {"-wal", "-shm"}) {
        std::remove((log.Path() + suffix).c_str());
    }
}

}  // namespace
