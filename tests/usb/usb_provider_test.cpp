// The libftdi1 provider, loaded by name as FTDI's library would be, through
// real libftdi1 and libusb against the FTDI chip emulated at the usbfs level
// (sim/usbchip) with the simulated Korvat device behind it: the control
// requests of the chip's set-up, whole upgrades, unplugging mid-run, two
// devices, the kernel driver given back, and `korvat-flash list`.

#include "app/process_state.h"
#include "app/programming_report.h"
#include "app/programming_sequence.h"
#include "app/serial_route.h"
#include "app/upgrade_runner.h"
#include "app/usb_detection.h"
#include "app/window_operations.h"
#include "image/embedded_image.h"
#include "image/image_table.h"
#include "link/ftdi.h"
#include "link/usb_connection.h"
#include "platform/clock.h"
#include "support/child_process.h"
#include "support/fresh_process.h"
#include "usbchip/usb_ftdi_chip.h"

#include <gtest/gtest.h>
#include <umockdev.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using ksim::usb::TControlRequest;
using ksim::usb::TChipSettings;
using ksim::usb::TUsbFtdiChip;

constexpr std::uint8_t OUT = ksim::usb::VENDOR_OUT;
constexpr std::uint8_t IN = ksim::usb::VENDOR_IN;

class UsbProvider : public FreshProcessTest {
protected:
    UsbProvider() : testbed_(umockdev_testbed_new()), scopedClock_(clock_)
    {
        hooks_.InstallWindow(&window_);
    }
    ~UsbProvider() override
    {
        // The device is closed (FT_Close) before the chips go away.
        ResetProcessState();
        chips_.clear();
        g_object_unref(testbed_);
    }

    // A chip on the test's virtual clock (the program in this process), or
    // on real time (korvat-flash in a child process, which sleeps for real).
    TUsbFtdiChip& AddChip(TChipSettings settings, bool realTime = false)
    {
        std::function<std::uint64_t()> now = [this] { return clock_.NowMicros(); };
        if (realTime) {
            now = [] { return TSystemClock().NowMicros(); };
        }
        chips_.push_back(std::make_unique<TUsbFtdiChip>(testbed_, std::move(settings), now, !realTime));
        return *chips_.back();
    }
    static TChipSettings Chip(std::uint8_t pins = 0x31, const char* serial = "KV000001", int address = 2)
    {
        TChipSettings settings;
        settings.pins = pins;
        settings.serial = serial;
        settings.address = address;
        return settings;
    }
    void LoadImage() { ASSERT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), 0); }
    // The detection's connection attempt. (The probe before it answers "no
    // list yet" only until a list was built in this process: the provider,
    // once loaded, stays loaded, as FTDI's library does. korvat-flash's
    // child runs below take the probe.)
    static bool Connect()
    {
        LoadUsbLibrary();
        const bool connected = ConnectUsbDevice(Ftdi) == 0;
        UsbDetectionDone = true;
        return connected && UsbDeviceConnected();
    }

    UMockdevTestbed* testbed_;
    TVirtualClock clock_;
    TScopedClock scopedClock_;
    TWindowState window_;
    std::vector<std::unique_ptr<TUsbFtdiChip>> chips_;
};

TEST_F(UsbProvider, TheProviderIsLoadedWhenFtdisLibraryIsMissing)
{
    AddChip(Chip());
    LoadUsbLibrary();
    ASSERT_NE(UsbProviderName(), nullptr);
    EXPECT_STREQ(UsbProviderName(), "libftdi1");
    EXPECT_TRUE(Ftdi->AllEntryPointsFound());
}

// The window's route: the provider's one attempt first; when it did not open
// the device (here: no chip described "Nembra"), the kernel's tty.
TEST_F(UsbProvider, WindowGoesToTheSerialRouteOnlyAfterTheProviderFailed)
{
    TChipSettings other = Chip();
    other.description = "Nembra2";
    AddChip(other);
    LoadUsbLibrary();
    EXPECT_FALSE(WindowUsesSerialRoute());
    EXPECT_FALSE(Connect());
    EXPECT_TRUE(WindowUsesSerialRoute());
}

struct TSetUpCase {
    const char* name;
    std::uint8_t pins;  // m, as the chip reads its pins
    std::uint8_t mask;  // 0xC4 OR (m AND 0x31)
};

class UsbSetUp : public UsbProvider, public ::testing::WithParamInterface<TSetUpCase> {};

TEST_P(UsbSetUp, ControlRequestsInOrder)
{
    TUsbFtdiChip& chip = AddChip(Chip(GetParam().pins));
    ASSERT_TRUE(Connect());
    EXPECT_EQ(window_.label3Text, "USB Connected");

    const std::uint16_t index = 1;  // interface A
    const std::vector<TControlRequest> expected = {
        // FT_OpenEx: libftdi1's own open resets the chip and sets 9600 baud.
        {OUT, ksim::usb::SIO_RESET, 0x0000, index, 0},
        {OUT, ksim::usb::SIO_SET_BAUD_RATE, 0x4138, 0, 0},
        // The set-up: reset; latency 1 ms; read the pins into m; CBUS bit
        // mode with the mask; (time-outs are the host's); 9600 baud; 8N1.
        {OUT, ksim::usb::SIO_RESET, 0x0000, index, 0},
        {OUT, ksim::usb::SIO_SET_LATENCY_TIMER, 0x0001, index, 0},
        {IN, ksim::usb::SIO_READ_PINS, 0x0000, index, 1},
        {OUT, ksim::usb::SIO_SET_BITMODE, static_cast<std::uint16_t>(0x2000 | GetParam().mask), index, 0},
        {OUT, ksim::usb::SIO_SET_BAUD_RATE, 0x4138, 0, 0},
        {OUT, ksim::usb::SIO_SET_DATA, 0x0008, index, 0},
        // The receive queue purged before the first request.
        {OUT, ksim::usb::SIO_RESET, 0x0002, index, 0},
    };
    const std::vector<TControlRequest> recorded = chip.VendorRequests();
    for (const TControlRequest& r : recorded) {
        std::printf("  %02X %02X %04X %04X %u\n", r.requestType, r.request, r.value, r.index, r.length);
    }
    EXPECT_EQ(recorded, expected);
    EXPECT_EQ(chip.LatencyMs(), 1);
    EXPECT_EQ(chip.BitMode(), 0x20);
    EXPECT_EQ(chip.BitMask(), GetParam().mask);
}

INSTANTIATE_TEST_SUITE_P(Pins, UsbSetUp,
                         ::testing::Values(TSetUpCase{"m31", 0x31, 0xF5}, TSetUpCase{"mCE", 0xCE, 0xC4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbProvider, KernelDriverIsDetachedWhileOpenAndGivenBackAtClose)
{
    TUsbFtdiChip& chip = AddChip(Chip());
    ASSERT_TRUE(Connect());
    EXPECT_FALSE(chip.KernelDriverAttached());
    ResetProcessState();  // the last CFTDI closes the device
    EXPECT_TRUE(chip.KernelDriverAttached());
    EXPECT_EQ(chip.DriverEvents(), (std::vector<std::string>{"detach", "attach"}));
}

TEST_F(UsbProvider, WholeUpgradeWithTheOriginalWaits)
{
    TUsbFtdiChip& chip = AddChip(Chip());
    LoadImage();
    ASSERT_TRUE(Connect());
    const TUpgradeResult result = RunUpgrade();
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(window_.label1Text, "Programming Succesfull");
    std::printf("virtual time of the upgrade: %.1f s\n", static_cast<double>(result.elapsedMicros) / 1e6);
    // The fixed waits alone: 10 x 300 ms, 120 x 100 ms, 150 ms per refill.
    EXPECT_GT(result.elapsedMicros, 150'000'000u);
    auto lock = chip.Lock();
    EXPECT_TRUE(chip.Device().Violations().empty());
    EXPECT_FALSE(chip.Device().InBootloader());  // the final command was answered
}

TEST_F(UsbProvider, UnpluggedMidRunEndsInTheErrorWithoutHanging)
{
    TChipSettings settings = Chip();
    settings.unplugAfterBytes = 2000;  // in the program-memory pass
    AddChip(settings);
    LoadImage();
    ASSERT_TRUE(Connect());
    const TUpgradeResult result = RunUpgrade();
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(window_.label1Text, "Programming error");
}

TEST_F(UsbProvider, TwoDevicesTheOneWithTheSerialNumberIsSetUp)
{
    TUsbFtdiChip& first = AddChip(Chip(0x31, "KV000001", 2));
    TUsbFtdiChip& second = AddChip(Chip(0xCE, "KV000002", 3));
    LoadUsbLibrary();
    ASSERT_EQ(ConnectUsbDeviceBySerialNumber("KV000002"), 0);
    EXPECT_TRUE(UsbDeviceConnected());
    EXPECT_TRUE(first.VendorRequests().empty());
    EXPECT_EQ(second.LatencyMs(), 1);
    EXPECT_EQ(second.BitMask(), 0xC4);
    EXPECT_TRUE(first.KernelDriverAttached());
    EXPECT_FALSE(second.KernelDriverAttached());
}

// korvat-flash in a child process: its usbfs requests cross to this
// process's handler through umockdev's socket.
TEST_F(UsbProvider, ListNamesTheProviderAndTheRoute)
{
    AddChip(Chip());
    const TChildResult run = RunChild({KORVAT_FLASH_PATH, "list"}, {}, std::chrono::seconds(30));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("D2XX library: libftdi1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Nembra"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("USB (libftdi1)"), std::string::npos) << run.out;
}

// The whole upgrade by korvat-flash --fast, in real time, on the second of
// two attached devices, chosen by --serial: the probe, the listing, the
// set-up and every transfer cross from the child to this process's chip
// model through umockdev's socket.
TEST_F(UsbProvider, FlashUpgradesTheDeviceWithTheSerialNumberOnTheFastLink)
{
    TUsbFtdiChip& first = AddChip(Chip(0x31, "KV000001", 2), true);
    TUsbFtdiChip& second = AddChip(Chip(0x31, "KV000002", 3), true);
    const auto start = std::chrono::steady_clock::now();
    const TChildResult run = RunChild({KORVAT_FLASH_PATH, "--fast", "--allow-stand-in", "--serial", "KV000002"},
                                      {}, std::chrono::seconds(180));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("korvat-flash --fast through the provider: %.1f s\n", seconds);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Programming Succesfull"), std::string::npos) << run.out;
    EXPECT_TRUE(first.VendorRequests().empty());
    EXPECT_EQ(second.LatencyMs(), 1);
    EXPECT_TRUE(second.KernelDriverAttached());  // given back when the program ended
    auto lock = second.Lock();
    EXPECT_TRUE(second.Device().Violations().empty());
    EXPECT_FALSE(second.Device().InBootloader());
    EXPECT_GT(second.Device().Requests().size(), 120u);  // the erases and more
}

// No permission on the USB node (a user the udev rule does not cover): the
// provider cannot read the chip's strings, so korvat-flash goes on to the
// kernel's tty, which it may not open either, and says how to get access.
TEST_F(UsbProvider, NoPermissionOnTheUsbNodeTakesTheSerialRouteWithAdvice)
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root to run korvat-flash as another user (setpriv)";
    }
    TUsbFtdiChip& chip = AddChip(Chip(), true);
    // ftdi_sio's tty below the chip's interface; umockdev serves it with a
    // pseudo-terminal of mode 0620, which others may not open.
    const std::string tty = chip.SysPath().substr(4) + "/" + chip.SysPath().substr(chip.SysPath().rfind('/') + 1) +
                            ":1.0/ttyUSB0";
    const std::string description = "P: " + tty + "\nN: ttyUSB0\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/ttyUSB0\n"
                                    "A: dev=188:0\n";
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, description.c_str(), nullptr));
    namespace fs = std::filesystem;
    gchar* rootText = umockdev_testbed_get_root_dir(testbed_);
    const fs::path root = rootText;
    g_free(rootText);
    // The testbed stays open to that user, all but the USB node's socket.
    fs::permissions(root, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_symlink()) continue;
        const fs::perms others = entry.is_directory() ? fs::perms::others_read | fs::perms::others_exec
                                                      : fs::perms::others_read | fs::perms::others_write;
        fs::permissions(entry.path(), others, fs::perm_options::add);
    }
    fs::permissions(root / chip.Node().substr(1), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);

    const TChildResult run = RunChild({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                       KORVAT_FLASH_PATH, "--fast"},
                                      {}, std::chrono::seconds(30));
    EXPECT_EQ(run.status, 3) << run.err;
    for (const char* mention : {"/dev/ttyUSB0 cannot be opened", "No permission", "70-korvat-ftdi.rules"}) {
        EXPECT_NE(run.err.find(mention), std::string::npos) << mention << "\n" << run.err;
    }
    EXPECT_TRUE(chip.VendorRequests().empty());
    std::printf("%s", run.err.c_str());
}

}  // namespace
