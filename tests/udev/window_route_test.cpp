// The window on a Linux machine without the D2XX library: Timer2's detection
// finds the device through udev (umockdev's testbed), opens its tty as the
// COM path does, shows "USB Connected" and Button2, and "Upgrade software"
// runs a whole upgrade on korvat-devsim behind the node. Unplugging is seen
// on the next tick.
//
// The sequence's pauses run on a virtual clock; the line, korvat-devsim and
// the window's QTimers are real, so the waits are bounded real-time waits.

// glib first: its headers use a name Qt defines as a macro (signals).
#include "udev_testbed.h"

#include "gui/unit1.h"

#include "app/programming_report.h"
#include "app/serial_route.h"
#include "gui_support.h"
#include "link/byte_link.h"
#include "support/devsim_process.h"
#include "link/ftdi.h"
#include "link/usb_connection.h"
#include "platform/clock.h"
#include "support/fresh_process.h"
#include "support/temp_dir.h"

#include <atomic>
#include <functional>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <unistd.h>

namespace {

const std::vector<std::string> QUICK_DEVICE = {"--baud", "115200", "--erase-us", "200",
                                               "--write-us", "100"};
const QString BLANK_LABEL3(21, ' ');

class WindowSerialRoute : public FreshProcessTest {
protected:
    void SetUp() override
    {
        LoadUsbLibraryForTest();
        ASSERT_EQ(FtdiModule, nullptr) << "a D2XX library is on the search path";
        ASSERT_TRUE(WindowUsesSerialRoute());
    }
    static void LoadUsbLibraryForTest() { EnsureFtdi(); }

    TVirtualClock clock_{1'000'000};
    TScopedClock scopedClock_{clock_};
};

TEST_F(WindowSerialRoute, FoundTtyShowsUsbConnectedAndTheUpgradeRunsOverIt)
{
    TDevsimProcess devsim(QUICK_DEVICE);
    ASSERT_FALSE(devsim.Path().empty());
    TUdevTestbed bed;
    bed.Add({"1-2", 0x0403, 0x6001, "FT232R USB UART", "A1", "ttyUSB0"});
    bed.AddServedBy({"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB1"}, devsim.Path());

    TForm1 form;
    enum { START, CONNECTED, DONE } step = START;
    const bool finished = RunWindow(form, [&] {
        if (step == START && form.Button2->isVisible()) {
            EXPECT_EQ(form.Label3->text(), "USB Connected");
            EXPECT_EQ(UseUsbLink, 0) << "the COM path carries the bytes";
            EXPECT_GT(ComPortHandle, 0);
            EXPECT_EQ(LastConnectionOutcome(), TConnectionOutcome::CONNECTED);
            SaveShot(form, KORVAT_SCREENSHOT_DIR, "serial-route-usb-connected.png");
            step = CONNECTED;
            form.Button2->click();
        } else if (step == CONNECTED && !form.Timer1->isActive() &&
                   form.Label1->text() != "Programming            ") {
            step = DONE;
            SaveShot(form, KORVAT_SCREENSHOT_DIR, "serial-route-upgraded.png");
            return true;
        }
        return false;
    }, 60000);
    EXPECT_TRUE(finished);
    EXPECT_EQ(form.Label1->text(), "Programming Succesfull");
    EXPECT_EQ(form.ProgressBar1->value(), 1200);
    EXPECT_EQ(Ftdi != nullptr && Ftdi->AllEntryPointsFound(), false) << "D2XX played no part";
    ResetProcessState();  // closes the port before korvat-devsim goes
    EXPECT_EQ(devsim.Stop(), 0);
}

// Hot-plug, one tick at a time: the device appears, goes, comes back.
TEST_F(WindowSerialRoute, PlugAndUnplugAreSeenOnTheNextTick)
{
    TDevsimProcess devsim(QUICK_DEVICE);
    ASSERT_FALSE(devsim.Path().empty());
    TUdevTestbed bed;
    TForm1 form;
    form.Timer2->stop();  // the ticks are the test's own here

    form.Timer2Timer(form.Timer2);
    EXPECT_EQ(form.Label3->text(), BLANK_LABEL3) << "no device: the caption is kept";
    EXPECT_FALSE(form.Button2->isVisibleTo(&form));

    const TUsbSerialAdapter adapter{"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB0"};
    std::string tty = bed.AddServedBy(adapter, devsim.Path());
    form.Timer2Timer(form.Timer2);
    EXPECT_EQ(form.Label3->text(), "USB Connected");
    EXPECT_TRUE(form.Button2->isVisibleTo(&form));
    EXPECT_EQ(HeldSerialDevice(), tty);

    form.Timer2Timer(form.Timer2);  // still there: nothing changes, no reopen
    EXPECT_EQ(HeldSerialDevice(), tty);

    bed.Unplug(tty);
    form.Timer2Timer(form.Timer2);
    EXPECT_EQ(form.Label3->text(), "");
    EXPECT_FALSE(form.Button2->isVisibleTo(&form));
    EXPECT_EQ(ComPortHandle, 0) << "the port of the gone device is closed";
    EXPECT_EQ(HeldSerialDevice(), "");

    // Plugged in again, as the kernel would name it on another port.
    // (umockdev cannot add a removed USB device's name a second time.)
    tty = bed.AddServedBy({"1-2", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB1"}, devsim.Path());
    form.Timer2Timer(form.Timer2);
    EXPECT_EQ(form.Label3->text(), "USB Connected");
    EXPECT_TRUE(form.Button2->isVisibleTo(&form));
    ResetProcessState();
}

// A found tty that will not open is shown as the COM path shows a port that
// does not open, and tried again on each tick: once it opens (here, the node
// pointed at a real terminal, as after fixing its permissions and plugging
// in again), "USB Connected" replaces the failure. The refusal here is a node
// that is no terminal; a refused permission takes the same way (the advice
// for it is tested in tests/app and through korvat-flash in
// flash_route_test.cpp).
TEST_F(WindowSerialRoute, TtyThatWillNotOpenShowsWrongComSettingsUntilItOpens)
{
    const std::string notATerminal = TestPath("not-a-tty");
    { std::FILE* f = std::fopen(notATerminal.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    TUdevTestbed bed;
    bed.AddServedBy({"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB0"}, notATerminal);
    TForm1 form;
    form.Timer2->stop();

    ::testing::internal::CaptureStderr();
    form.Timer2Timer(form.Timer2);
    const std::string told = ::testing::internal::GetCapturedStderr();
    // The window has no room for the reason: it goes to standard error.
    EXPECT_NE(told.find("korvat-firmware: /dev/ttyUSB0 cannot be opened"), std::string::npos) << told;
    EXPECT_EQ(form.Label1->text(), "Wrong COM Settings");
    EXPECT_TRUE(form.Label1->isVisibleTo(&form));
    EXPECT_TRUE(form.Label2->isVisibleTo(&form));
    EXPECT_FALSE(form.Button2->isVisibleTo(&form));
    EXPECT_EQ(LastConnectionOutcome(), TConnectionOutcome::OPEN_FAILED);
    EXPECT_EQ(LastPortOpenProblem(), TPortOpenProblem::NOT_A_SERIAL_PORT);
    EXPECT_EQ(HeldSerialDevice(), "");
    std::string notice;
    EXPECT_FALSE(TakeSerialRouteNotice(&notice)) << "the window took it for standard error";
    // Told once per failure, however many ticks meet it.
    ResetSerialDetection();
    DetectSerialDevice();
    EXPECT_TRUE(TakeSerialRouteNotice(&notice));
    EXPECT_NE(notice.find("/dev/ttyUSB0 cannot be opened"), std::string::npos) << notice;
    DetectSerialDevice();
    EXPECT_FALSE(TakeSerialRouteNotice(&notice));
    EXPECT_EQ(form.Label1->text(), "Wrong COM Settings");

    TDevsimProcess devsim(QUICK_DEVICE);
    ASSERT_FALSE(devsim.Path().empty());
    const std::string node = bed.Root() + "/dev/ttyUSB0";
    ASSERT_EQ(unlink(node.c_str()), 0);
    ASSERT_EQ(symlink(devsim.Path().c_str(), node.c_str()), 0);
    form.Timer2Timer(form.Timer2);
    EXPECT_EQ(form.Label3->text(), "USB Connected");
    EXPECT_FALSE(form.Label1->isVisibleTo(&form));
    EXPECT_FALSE(form.Label2->isVisibleTo(&form));
    EXPECT_TRUE(form.Button2->isVisibleTo(&form));
    ResetProcessState();
}

// Unplugged during an upgrade: the line hangs up under the open port, the
// run ends with "Programming error" instead of hanging, and the next tick
// clears the status line and hides the button.
TEST_F(WindowSerialRoute, UnpluggedMidRunEndsInProgrammingError)
{
    auto devsim = std::make_unique<TDevsimProcess>(std::vector<std::string>{"--baud", "9600"});
    ASSERT_FALSE(devsim->Path().empty());
    TUdevTestbed bed;
    const std::string tty =
        bed.AddServedBy({"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB0"}, devsim->Path());

    TForm1 form;
    std::thread unplugger;
    enum { START, UPGRADING, ENDED, TICKED } step = START;
    const bool finished = RunWindow(form, [&] {
        if (step == START && form.Button2->isVisible()) {
            step = UPGRADING;
            // Phase 1 blocks this thread, so the unplug comes from another.
            unplugger = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                bed.Unplug(tty);
                devsim->Stop();
            });
            form.Button2->click();
        } else if (step == UPGRADING && !form.Timer1->isActive() &&
                   form.Label1->text() != "Programming            ") {
            step = ENDED;
        } else if (step == ENDED && !form.Button2->isVisible()) {
            step = TICKED;
            return true;
        }
        return false;
    }, 60000);
    if (unplugger.joinable()) unplugger.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(form.Label1->text(), "Programming error");
    EXPECT_EQ(form.Label3->text(), "");
    ResetProcessState();
}

}  // namespace
