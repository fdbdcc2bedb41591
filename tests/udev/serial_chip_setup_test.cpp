// The serial route sets the chip up as far as ftdi_sio lets it: the found
// tty opened through the route, the latency timer written through the
// driver's latency_timer attribute (umockdev's fake sysfs, laid out as
// ftdi_sio lays it out), and what could not be applied told on korvat-flash's
// standard error. The node is umockdev's pseudo-terminal; no GPIO lines are
// offered, so the CBUS pins are always among what is told.

#include "udev_testbed.h"

#include "app/process_state.h"
#include "app/programming_report.h"
#include "app/serial_route.h"
#include "app/window_operations.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "support/child_process.h"
#include "support/fresh_process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

enum class TLayout { FTDI_SIO, TTY_BELOW_INTERFACE };

struct TSetUpCase {
    const char* name;
    TLayout layout;
    const char* latencyTimer;  // the attribute's value before; null: no attribute
    bool latencyApplied;
    const char* latencyAfter;  // the attribute's value after ("" when none)
};

const char NO_GPIO[] = "the CBUS pins are not set: the driver offers no GPIO lines";
const char LATENCY_STAYS[] = "the latency timer stays at the driver's setting";

const TSetUpCase CASES[] = {
    {"TimerAt16", TLayout::FTDI_SIO, "16", true, "1"},
    {"TimerAlready1", TLayout::FTDI_SIO, "1", true, "1"},
    {"NoTimerAttribute", TLayout::FTDI_SIO, nullptr, false, ""},
    {"NoPortDevice", TLayout::TTY_BELOW_INTERFACE, nullptr, false, ""},
};

const TUsbSerialAdapter TARGET{"1-1", 0x0403, 0x6001, "Nembra", "KV1", "ttyUSB0"};

// Lays out the target as `c` says; returns the sysfs path that carries (or
// would carry) latency_timer.
std::string AddTarget(TUdevTestbed& bed, const TSetUpCase& c)
{
    if (c.layout == TLayout::FTDI_SIO) {
        return bed.AddFtdiSio(TARGET, c.latencyTimer);
    }
    const std::string tty = bed.Add(TARGET);
    return tty.substr(0, tty.rfind('/'));
}

class SerialRouteSetUp : public FreshProcessTest, public ::testing::WithParamInterface<TSetUpCase> {
protected:
    SerialRouteSetUp() { hooks_.InstallWindow(&window_); }
    // The port is closed while the testbed that serves its node still lives.
    void TearDown() override { ResetLinkState(); }

    TUdevTestbed bed_;
    TWindowState window_;
    TVirtualClock clock_{1'000'000};
    TScopedClock scopedClock_{clock_};
};

// The window's route: the search finds the tty, the route opens it and sets
// the chip up.
TEST_P(SerialRouteSetUp, WindowRouteWritesTheLatencyTimerWhereTheDriverOffersIt)
{
    const TSetUpCase& c = GetParam();
    const std::string port = AddTarget(bed_, c);

    DetectSerialDevice();
    ASSERT_EQ(LastConnectionOutcome(), TConnectionOutcome::CONNECTED);
    EXPECT_EQ(window_.label3Text, "USB Connected");
    const TSerialRouteSetUp& setUp = LastSerialChipSetUp();
    ASSERT_TRUE(setUp.tried);
    EXPECT_EQ(setUp.chip.latencyApplied, c.latencyApplied);
    EXPECT_EQ(bed_.Attribute(port, "latency_timer"), c.latencyAfter);
    EXPECT_FALSE(setUp.chip.cbusApplied);

    const std::string shortfall = SerialSetUpShortfall();
    EXPECT_NE(shortfall.find(NO_GPIO), std::string::npos) << shortfall;
    EXPECT_EQ(shortfall.find(LATENCY_STAYS) != std::string::npos, !c.latencyApplied) << shortfall;
}

// korvat-flash on the same layouts, the port named with --port: standard
// error says what of the set-up could not be applied. No device answers on
// the line, so the upgrade itself fails after its waits (some 5 s a run);
// two layouts, the timer set and not, keep it short.
using FlashSerialRouteSetUp = SerialRouteSetUp;

TEST_P(FlashSerialRouteSetUp, SaysOnStandardErrorWhatItCouldNotApply)
{
    const TSetUpCase& c = GetParam();
    const std::string port = AddTarget(bed_, c);

    const TChildResult run = RunChild({KORVAT_FLASH_PATH, "--port", "/dev/ttyUSB0", "--fast"},
                                      {{"LD_LIBRARY_PATH", ""}}, std::chrono::seconds(60));
    EXPECT_EQ(bed_.Attribute(port, "latency_timer"), c.latencyAfter);
    EXPECT_NE(run.err.find(std::string("korvat-flash: serial route: ") + NO_GPIO), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find(std::string("korvat-flash: serial route: ") + LATENCY_STAYS) != std::string::npos,
              !c.latencyApplied)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(Layouts, FlashSerialRouteSetUp, ::testing::Values(CASES[0], CASES[2]),
                         [](const ::testing::TestParamInfo<TSetUpCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Layouts, SerialRouteSetUp, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<TSetUpCase>& info) { return std::string(info.param.name); });

// Whether a chip can be behind the node goes by the node: a pseudo-terminal
// (korvat-devsim serves one) has none, a USB serial tty's node may.
TEST(SerialNodeKind, PseudoTerminalOrNot)
{
    TUdevTestbed bed;
    bed.Add(TARGET);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    EXPECT_TRUE(SerialNodeIsPseudoTerminal(ptsname(master)));
    EXPECT_FALSE(SerialNodeIsPseudoTerminal("/dev/ttyUSB0"));
    EXPECT_FALSE(SerialNodeIsPseudoTerminal("/dev/no-such-node"));
    close(master);
}

}  // namespace
