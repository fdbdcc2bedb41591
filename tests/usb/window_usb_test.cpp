// The Qt window (offscreen) through the libftdi1 provider against the FTDI
// chip emulated at the usbfs level: found on a Timer2 tick, set up, and a
// click on "Upgrade software" running a whole upgrade with the original
// waits (on the virtual clock) to "Programming Succesfull"; screenshots.

// GLib (umockdev) before Qt: Qt's `signals` keyword would rename a GLib field.
#include <umockdev.h>

#include "usbchip/usb_ftdi_chip.h"

#include "gui_support.h"

#include "app/process_state.h"
#include "app/usb_detection.h"
#include "gui/unit1.h"
#include "link/ftdi.h"
#include "platform/clock.h"
#include "support/fresh_process.h"

#include <cstdio>

namespace {

class UsbWindow : public FreshProcessTest {};

// The user answers Yes to writing the stand-in firmware: the emulated chip is
// not the simulated library, so the window asks, as it would for a real device.
class TConsentingForm final : public TForm1 {
public:
    bool AskStandInConsent() override
    {
        ++questionsAsked;
        return true;
    }
    int questionsAsked = 0;
};

TEST_F(UsbWindow, UpgradeThroughTheProviderEndsBlue)
{
    UMockdevTestbed* testbed = umockdev_testbed_new();
    TVirtualClock clock(1'000'000);
    TScopedClock scopedClock(clock);
    {
        ksim::usb::TUsbFtdiChip chip(testbed, ksim::usb::TChipSettings{},
                                     [&clock] { return clock.NowMicros(); }, true);
        EnsureFtdi();
        ASSERT_STREQ(UsbProviderName(), "libftdi1");
        TConsentingForm form;
        enum { START, UPGRADING, DONE } step = START;
        const bool finished = RunWindow(form, [&] {
            if (form.InUpgradeRun()) {
                return false;
            }
            if (step == START && form.Button2->isVisible()) {
                EXPECT_EQ(form.Label3->text(), "USB Connected");
                SaveShot(form, KORVAT_SCREENSHOT_DIR, "usb-1-connected.png");
                step = UPGRADING;
                form.Button2->click();
            } else if (step == UPGRADING && !form.Timer1->isActive() &&
                       form.Label1->text() != "Programming            ") {
                SaveShot(form, KORVAT_SCREENSHOT_DIR, "usb-2-upgraded.png");
                step = DONE;
            }
            return step == DONE;
        }, 120000);
        EXPECT_TRUE(finished) << "the upgrade did not finish";
        EXPECT_EQ(form.Label1->text(), "Programming Succesfull");
        EXPECT_EQ(form.questionsAsked, 1);
        EXPECT_EQ(chip.LatencyMs(), 1);
        EXPECT_EQ(chip.BitMode(), 0x20);
        {
            auto lock = chip.Lock();
            EXPECT_FALSE(chip.Device().InBootloader());
            EXPECT_TRUE(chip.Device().Violations().empty());
        }
        ResetProcessState();  // the device closed while the chip is there
    }
    g_object_unref(testbed);
}

}  // namespace
