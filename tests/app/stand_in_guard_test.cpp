// When writing the embedded image needs the user's consent: the rule as a
// table over both kinds of image and every kind of connected device, the
// facts read from a real pseudo-terminal and from a terminal that is none,
// the seam that front-end tests use, and the windows' question before an
// upgrade.

#include "app/stand_in_guard.h"

#include "app/process_state.h"
#include "image/embedded_image.h"
#include "link/byte_link.h"
#include "platform/serial_port.h"
#include "support/fresh_process.h"
#if !defined(_WIN32)
#include "support/pty_pair.h"
#endif

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct TConsentCase {
    const char* name;
    bool standInImage;
    TConnectedDeviceFacts device;
    bool consentNeeded;
};

constexpr TConnectedDeviceFacts NO_DEVICE{TDeviceRoute::NONE, false, false};
constexpr TConnectedDeviceFacts USB_SIMULATED{TDeviceRoute::USB, true, false};
constexpr TConnectedDeviceFacts USB_REAL{TDeviceRoute::USB, false, false};
constexpr TConnectedDeviceFacts COM_PTY{TDeviceRoute::COM, false, true};
constexpr TConnectedDeviceFacts COM_REAL{TDeviceRoute::COM, false, false};
// A fact of the other route says nothing of this one.
constexpr TConnectedDeviceFacts USB_REAL_PTY_FLAG{TDeviceRoute::USB, false, true};
constexpr TConnectedDeviceFacts COM_REAL_LIBRARY_FLAG{TDeviceRoute::COM, true, false};

const TConsentCase CONSENT_CASES[] = {
    {"StandInToSimulatedLibrary", true, USB_SIMULATED, false},
    {"StandInToRealLibrary", true, USB_REAL, true},
    {"StandInToPseudoTerminal", true, COM_PTY, false},
    {"StandInToRealSerialPort", true, COM_REAL, true},
    {"StandInWithNoDevice", true, NO_DEVICE, false},
    {"StandInUsbIgnoresThePortFact", true, USB_REAL_PTY_FLAG, true},
    {"StandInComIgnoresTheLibraryFact", true, COM_REAL_LIBRARY_FLAG, true},
    {"RealImageToSimulatedLibrary", false, USB_SIMULATED, false},
    {"RealImageToRealLibrary", false, USB_REAL, false},
    {"RealImageToPseudoTerminal", false, COM_PTY, false},
    {"RealImageToRealSerialPort", false, COM_REAL, false},
    {"RealImageWithNoDevice", false, NO_DEVICE, false},
};

// Cases print as their names, not as bytes.
void PrintTo(const TConsentCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConsentRule : public ::testing::TestWithParam<TConsentCase> {};

TEST_P(ConsentRule, DecidesByImageAndDevice)
{
    const TConsentCase& c = GetParam();
    EXPECT_EQ(ConsentNeededFor(c.standInImage, c.device), c.consentNeeded);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsentRule, ::testing::ValuesIn(CONSENT_CASES),
                         [](const ::testing::TestParamInfo<TConsentCase>& info) {
                             return std::string(info.param.name);
                         });

// The facts as the link holds them, with real ports.
class ConnectedDevice : public FreshProcessTest {};

TEST_F(ConnectedDevice, NothingOpenIsNoDevice)
{
    EXPECT_EQ(ConnectedDeviceFacts().route, TDeviceRoute::NONE);
    EXPECT_FALSE(StandInNeedsConsent());
}

// Pseudo-terminals and /dev/ptmx exist on POSIX systems only; on Windows a
// COM port is never one.
#if !defined(_WIN32)
TEST_F(ConnectedDevice, APseudoTerminalOnTheComPathIsTheSimulatedDevice)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.Ok());
    UseUsbLink = 0;
    ComPortHandle = OpenSerialPort(pty.Path().c_str());
    ASSERT_GT(ComPortHandle, 0);
    const TConnectedDeviceFacts facts = ConnectedDeviceFacts();
    EXPECT_EQ(facts.route, TDeviceRoute::COM);
    EXPECT_TRUE(facts.pseudoTerminal);
    EXPECT_FALSE(StandInNeedsConsent());
}

TEST_F(ConnectedDevice, ATerminalThatIsNoPseudoTerminalSlaveNeedsConsent)
{
    // The pseudo-terminal multiplexer is a terminal of another major (5):
    // the nearest thing to a real serial port that any machine offers.
    UseUsbLink = 0;
    ComPortHandle = OpenSerialPort("/dev/ptmx");
    ASSERT_GT(ComPortHandle, 0);
    const TConnectedDeviceFacts facts = ConnectedDeviceFacts();
    EXPECT_EQ(facts.route, TDeviceRoute::COM);
    EXPECT_FALSE(facts.pseudoTerminal);
    EXPECT_EQ(StandInNeedsConsent(), EMBEDDED_IMAGE_IS_STAND_IN);
}

TEST_F(ConnectedDevice, AnOpenPortCountsOnlyWhileTheComPathIsSelected)
{
    TPtyPair pty;
    ASSERT_TRUE(pty.Ok());
    ComPortHandle = OpenSerialPort(pty.Path().c_str());
    ASSERT_GT(ComPortHandle, 0);
    // USB selected and no USB device open.
    EXPECT_EQ(ConnectedDeviceFacts().route, TDeviceRoute::NONE);
}
#endif

TConnectedDeviceFacts RealUsbDevice()
{
    return USB_REAL;
}

TEST_F(ConnectedDevice, AnInstalledProbeDecidesUntilTheStateIsReset)
{
    EXPECT_EQ(InstallConnectedDeviceProbe(&RealUsbDevice), nullptr);
    EXPECT_EQ(StandInNeedsConsent(), EMBEDDED_IMAGE_IS_STAND_IN);
    ResetProcessState();
    EXPECT_EQ(InstallConnectedDeviceProbe(nullptr), nullptr);
    EXPECT_FALSE(StandInNeedsConsent());
}

// A window's "Upgrade software" click: asked only when the stand-in would go
// to a device that is not the simulated one, once; "No" starts nothing, "Yes"
// holds for the window's life.
struct TClickCase {
    const char* name;
    TConnectedDeviceProbe device;
    bool consentedBefore;
    bool answer;
    int asked;  // with the stand-in embedded
    bool starts;
    bool consentedAfter;
};

TConnectedDeviceFacts SimulatedUsbDevice()
{
    return USB_SIMULATED;
}

TConnectedDeviceFacts NoDevice()
{
    return NO_DEVICE;
}

const TClickCase CLICK_CASES[] = {
    {"SimulatedDeviceIsNotAsked", &SimulatedUsbDevice, false, false, 0, true, false},
    {"NoDeviceIsNotAsked", &NoDevice, false, false, 0, true, false},
    {"RealDeviceNoStartsNothing", &RealUsbDevice, false, false, 1, false, false},
    {"RealDeviceYesStartsAndHolds", &RealUsbDevice, false, true, 1, true, true},
    {"RealDeviceAfterAYesIsNotAskedAgain", &RealUsbDevice, true, false, 0, true, true},
};

void PrintTo(const TClickCase& c, std::ostream* os)
{
    *os << c.name;
}

class UpgradeClick : public FreshProcessTest, public ::testing::WithParamInterface<TClickCase> {};

TEST_P(UpgradeClick, AsksOnlyWhenTheStandInWouldReachARealDevice)
{
    const TClickCase& c = GetParam();
    InstallConnectedDeviceProbe(c.device);
    bool consented = c.consentedBefore;
    int asked = 0;
    const bool starts = UpgradeMayStart(&consented, [&] {
        ++asked;
        return c.answer;
    });
    if (!EMBEDDED_IMAGE_IS_STAND_IN) {
        // A build with the device's own firmware never asks.
        EXPECT_EQ(asked, 0);
        EXPECT_TRUE(starts);
        return;
    }
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(consented, c.consentedAfter);
}

INSTANTIATE_TEST_SUITE_P(Table, UpgradeClick, ::testing::ValuesIn(CLICK_CASES),
                         [](const ::testing::TestParamInfo<TClickCase>& info) { return info.param.name; });

}  // namespace
