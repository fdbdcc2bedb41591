// The found node is a terminal the serial port layer can drive: umockdev
// serves a tty's device node with a pseudo-terminal whose other side the
// test holds and the simulated device answers on; or the node points at
// korvat-devsim's pseudo-terminal. Either way what the search returns,
// opened with the COM path's settings, reaches the device.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "device/korvat_device.h"
#include "support/devsim_process.h"
#include "platform/serial_device_finder.h"
#include "platform/serial_port.h"
#include "udev_testbed.h"

namespace {

// Runs the simulated device on `fd` (the pseudo-terminal's other side) on a
// thread of its own, in real time, as korvat-devsim does.
class TDeviceOnPty {
public:
    explicit TDeviceOnPty(int fd) : fd_(fd), thread_([this] { Run(); }) {}
    ~TDeviceOnPty()
    {
        stop_ = true;
        thread_.join();
    }
    bool InBootloader() const { return inBootloader_; }

private:
    std::uint64_t NowMicros() const
    {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - start_)
                                              .count());
    }
    void Run()
    {
        std::uint8_t buffer[512];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = poll(&p, 1, 2);
            const std::uint64_t now = NowMicros();
            if (ready > 0 && (p.revents & POLLIN) != 0) {
                const ssize_t n = read(fd_, buffer, sizeof buffer);
                if (n > 0) device_.HostWrite(buffer, static_cast<std::size_t>(n), now);
            } else if (ready > 0) {
                // Hang-up while no one has the node open: wait for the open.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            const std::size_t replies = device_.HostRead(buffer, sizeof buffer, now);
            if (replies > 0) (void)!write(fd_, buffer, replies);
            inBootloader_ = device_.InBootloader();
        }
    }

    int fd_;
    ksim::KorvatDevice device_;
    std::atomic<bool> inBootloader_{false};
    std::atomic<bool> stop_{false};
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::thread thread_;
};

// The version reply of the simulated device (version 1.3.0.0): start pair,
// the four bytes, the checksum that makes them add up to 0, end.
const std::vector<std::uint8_t> VERSION_REPLY = {0x0F, 0x0F, 0x01, 0x03, 0x00, 0x00, 0xFC, 0x04};

// Opens `node` as the COM path does (9600 8N1, a waiting byte at once or
// the first to arrive within 280 ms), sends the enter-bootloader text raw
// and a version request, and returns the bytes of the reply.
std::vector<std::uint8_t> ReadVersionThrough(const std::string& node)
{
    std::vector<std::uint8_t> reply;
    const TSerialHandle port = OpenSerialPort(node.c_str());
    EXPECT_NE(port, INVALID_SERIAL_HANDLE);
    if (port == INVALID_SERIAL_HANDLE) return reply;
    TSerialSettings settings;
    EXPECT_TRUE(GetSerialState(port, &settings));
    EXPECT_TRUE(BuildSerialSettings("9600,N,8,1", &settings));
    EXPECT_TRUE(SetSerialState(port, settings));
    TSerialTimeouts timeouts;
    EXPECT_TRUE(GetSerialTimeouts(port, &timeouts));
    timeouts.ReadIntervalTimeout = SERIAL_MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = SERIAL_MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 280;
    EXPECT_TRUE(SetSerialTimeouts(port, timeouts));

    // The enter-bootloader text raw, as the COM path sends it, then the
    // version request: start pair, 0x00 0x02, checksum 0xFE, end.
    const std::string enter = ksim::ENTER_TEXT;
    std::size_t written = 0;
    EXPECT_TRUE(WriteSerial(port, reinterpret_cast<const std::uint8_t*>(enter.data()), enter.size(),
                            &written));
    EXPECT_EQ(written, enter.size());
    const std::uint8_t request[] = {0x0F, 0x0F, 0x00, 0x02, 0xFE, 0x04};
    EXPECT_TRUE(WriteSerial(port, request, sizeof request, &written));

    // One byte a read, as the byte link reads; a read that times out ends it.
    for (int i = 0; i < 32 && (reply.empty() || reply.back() != 0x04); ++i) {
        std::uint8_t byte = 0;
        std::size_t count = 0;
        if (!ReadSerial(port, &byte, 1, &count) || count == 0) break;
        reply.push_back(byte);
    }
    CloseSerialPort(port);
    return reply;
}

TEST(FoundNodeOnPty, OpenedWithTheComPathSettingsTheDeviceAnswersItsVersion)
{
    TUdevTestbed bed;
    bed.Add({"1-2", 0x0403, 0x6001, "FT232R USB UART", "A1", "ttyUSB0"});
    bed.Add({"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB1"});
    std::vector<TSerialDeviceInfo> found;
    ASSERT_TRUE(FindKorvatSerialDevices(&found));
    ASSERT_EQ(found.size(), 1u);
    const int deviceSide = bed.DeviceSide(found[0].deviceNode);
    ASSERT_GE(deviceSide, 0);
    TDeviceOnPty device(deviceSide);

    EXPECT_EQ(ReadVersionThrough(found[0].deviceNode), VERSION_REPLY);
    EXPECT_TRUE(device.InBootloader());
}

TEST(FoundNodeOnPty, NodePointingAtDevsimReachesIt)
{
    TDevsimProcess devsim({});
    ASSERT_FALSE(devsim.Path().empty());
    TUdevTestbed bed;
    bed.AddServedBy({"1-1", 0x0403, 0x6015, "Nembra", "KV1", "ttyUSB3"}, devsim.Path());
    std::vector<TSerialDeviceInfo> found;
    ASSERT_TRUE(FindKorvatSerialDevices(&found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].deviceNode, "/dev/ttyUSB3");
    EXPECT_EQ(ReadVersionThrough(found[0].deviceNode), VERSION_REPLY);
    EXPECT_EQ(devsim.Stop(), 0);
}

// Unplugged mid-run: the device's side goes away under an open port (the
// kernel hangs a USB tty up; here the pseudo-terminal's other side closes).
// Reads and writes then fail, so the run ends with a link failure at once
// rather than retrying a silent line.
TEST(FoundNodeOnPty, PortOpenWhenDevsimGoesAwayFailsItsReadsAndWrites)
{
    TDevsimProcess devsim({});
    ASSERT_FALSE(devsim.Path().empty());
    TUdevTestbed bed;
    bed.AddServedBy({"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB4"}, devsim.Path());
    std::vector<TSerialDeviceInfo> found;
    ASSERT_TRUE(FindKorvatSerialDevices(&found));
    ASSERT_EQ(found.size(), 1u);
    const TSerialHandle port = OpenSerialPort(found[0].deviceNode.c_str());
    ASSERT_NE(port, INVALID_SERIAL_HANDLE);
    TSerialTimeouts timeouts;
    timeouts.ReadIntervalTimeout = SERIAL_MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = SERIAL_MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = 280;
    ASSERT_TRUE(SetSerialTimeouts(port, timeouts));
    EXPECT_EQ(devsim.Stop(), 0);

    std::uint8_t byte = 0x55;
    std::size_t count = 0;
    EXPECT_FALSE(ReadSerial(port, &byte, 1, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(WriteSerial(port, &byte, 1, &count));
    CloseSerialPort(port);
}

TEST(FoundNodeOnPty, NodeOfAnUnpluggedDeviceNoLongerOpens)
{
    TUdevTestbed bed;
    const std::string tty = bed.Add({"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB0"});
    std::vector<TSerialDeviceInfo> found;
    ASSERT_TRUE(FindKorvatSerialDevices(&found));
    ASSERT_EQ(found.size(), 1u);
    const TSerialHandle before = OpenSerialPort(found[0].deviceNode.c_str());
    ASSERT_NE(before, INVALID_SERIAL_HANDLE);
    CloseSerialPort(before);
    bed.Unplug(tty);
    EXPECT_EQ(OpenSerialPort(found[0].deviceNode.c_str()), INVALID_SERIAL_HANDLE);
}

}  // namespace
