// When writing the embedded image needs the user's consent: the rule as a
// table over both kinds of image and every kind of connected device, the
// facts read from a real pseudo-terminal and from a terminal that is none,
// and the seam that front-end tests use.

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

}  // namespace
