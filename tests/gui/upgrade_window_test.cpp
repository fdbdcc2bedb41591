// The window with the real device link over the simulated D2XX library: the
// device found on a Timer2 tick, a click on "Upgrade software" running a
// whole upgrade to "Programming Succesfull", and screenshots of three states.
//
// The sequence's pauses and the simulated line run on a virtual clock; the
// window's QTimers are real, so the waits are bounded real-time waits.

#include "gui_support.h"

#include "device/korvat_device.h"
#include "gui/unit1.h"
#include "image/image_table.h"
#include "link/ftdi.h"
#include "link/usb_connection.h"
#include "platform/clock.h"
#include "sim_d2xx_control.h"
#include "support/fresh_process.h"
#include "support/virtual_clock.h"

#include <cstdio>

namespace {

// The window starts in a process whose core state is as at a program's start.
class WindowUpgrade : public FreshProcessTest {
protected:
    void TearDown() override
    {
        // The test's clock is gone by now: the library must not read it
        // while the device is closed.
        ksim::d2xx::SimSetTimeSource(nullptr, nullptr);
        ResetProcessState();  // closes the device while the model still has it
        ksim::d2xx::SimReset();
    }
};

TEST_F(WindowUpgrade, UpgradeButtonRunsAFullUpgradeOnTheSimulatedDevice)
{
    ASSERT_TRUE(ksim::d2xx::SimD2xxAvailable()) << "LD_LIBRARY_PATH lacks the simulated library";
    ksim::d2xx::SimReset();
    TVirtualClock clock(1'000'000);
    TScopedClock scopedClock(clock);
    ksim::d2xx::SimSetTimeSource(&VirtualClockNow, &clock);

    // FormCreate must use the CFTDI that already exists, not make another.
    EnsureFtdi();
    CFTDI* const ftdi = Ftdi;
    ASSERT_NE(ftdi, nullptr);

    TForm1 form;
    enum { START, CONNECTED, UPGRADING, DONE } step = START;
    std::uint64_t clickedAt = 0;
    // The steps act as a user would, between handlers.
    const bool finished = RunWindow(form, [&] {
        if (form.InUpgradeRun()) {
            return false;
        }
        if (step == START) {
            EXPECT_EQ(imageCount, 8470) << "FormCreate read Memo1";
            SaveShot(form, KORVAT_SCREENSHOT_DIR, "1-start.png");
            step = CONNECTED;
        } else if (step == CONNECTED && form.Button2->isVisible()) {
            EXPECT_EQ(form.Label3->text(), "USB Connected");
            SaveShot(form, KORVAT_SCREENSHOT_DIR, "2-usb-connected.png");
            step = UPGRADING;
            clickedAt = clock.NowMicros();
            form.Button2->click();
            EXPECT_TRUE(form.Timer1->isActive()) << "phase 0 leaves Timer1 to start phase 1";
        } else if (step == UPGRADING && !form.Timer1->isActive() && form.Label1->text() != "Programming            ") {
            SaveShot(form, KORVAT_SCREENSHOT_DIR, "3-upgraded.png");
            step = DONE;
        }
        return step == DONE;
    }, 30000);
    EXPECT_TRUE(finished) << "the upgrade did not finish";

    std::printf("virtual link time of the upgrade: %.3f s\n", static_cast<double>(clock.NowMicros() - clickedAt) / 1e6);
    EXPECT_EQ(step, DONE);
    EXPECT_EQ(form.Label1->text(), "Programming Succesfull");
    EXPECT_EQ(form.Label1->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(form.ProgressBar1->value(), 1200);
    EXPECT_EQ(Ftdi, ftdi) << "no second CFTDI";

    ksim::KorvatDevice* device = ksim::d2xx::SimDevice(0);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->Violations().empty());
    EXPECT_FALSE(device->InBootloader()) << "the final command arrived";
    for (std::int32_t i = 0x200; i < 0x2000; ++i) {
        ASSERT_EQ(device->ProgramMemory()[static_cast<std::size_t>(i)], ImageTable[i].value & 0xFF) << i;
    }
}

}  // namespace
