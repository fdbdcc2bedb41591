// Through the real stack: the bootloader protocol over the real byte link,
// on USB against the simulated D2XX library (found by name) and on the COM
// path against korvat-devsim on a pseudo-terminal.

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/com_selection.h"
#include "device/korvat_device.h"
#include "link/com_port.h"
#include "protocol/bootloader_commands.h"
#include "protocol/frame.h"
#include "sim_fixture.h"
#include "support/devsim_process.h"
#include "support/file_text.h"
#include "support/temp_file.h"

using namespace ksim::d2xx;

namespace {

using ThroughTheStackUsb = SimD2xxTest;

// ReadVersion returns a count, not a version number: four reply bytes plus their checksum make 5.
TEST_F(ThroughTheStackUsb, DetectionFindsNembraAndReadVersionReturnsFive)
{
    // This test detects the device itself instead of calling Connect, so no pause count is
    // subtracted later: the 2 expected at the end covers detection as well as both commands.
    DetectUsbDevice();
    ASSERT_NE(UsbDeviceHandle, nullptr);
    EXPECT_EQ(window_.label3Text, "USB Connected");
    SendEnterBootloader();
    EXPECT_EQ(ReadVersion(), 5);
    const ksim::KorvatDevice* device = SimDevice(0);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->InBootloader());
    // One refill wait for the whole reply.
    EXPECT_EQ(clock_.SleepCount(), 2u);
}

TEST_F(ThroughTheStackUsb, UnpluggedDeviceMakesTheLinkFail)
{
    DetectUsbDevice();
    ASSERT_NE(UsbDeviceHandle, nullptr);
    // The device goes away after a successful open, so the handle is still set and the failure has
    // to surface inside the exchange.
    SimDevice(0)->Unplug();
    EXPECT_EQ(ReadVersion(), ERR_LINK);
}

class ThroughTheStackCom : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseComLink();
        hooks_.InstallWindow(&window_);
    }
    TScopedHooks hooks_{TScopedHooks::FRESH};
    TWindowState window_;
};

TEST_F(ThroughTheStackCom, ReadVersionAgainstDevsimReturnsFiveAndTheMemoryIsWrittenOut)
{
    const TTempFile hexFile("korvat_devsim_stack", ".hex");
    const std::string& hexOut = hexFile.Path();
    // Declared after hexFile, so on an early return the process object is destroyed before the
    // temporary file object.
    TDevsimProcess devsim({"--hex-out", hexOut});
    ASSERT_FALSE(devsim.Path().empty());
    window_.comboItems = {devsim.Path()};
    window_.comboIndex = 0;
    SelectComPort();
    ASSERT_GT(ComPortHandle, 0);
    // Over COM the text goes out unframed and the result is the bytes written: 12 characters plus
    // CR and LF.
    EXPECT_EQ(SendEnterBootloader(), 14);
    EXPECT_EQ(ReadVersion(), 5);
    EXPECT_EQ(devsim.Stop(), 0);

    // This is the end-of-file record of Intel HEX, so finding it shows the dump was written
    // through to its end. The file is read only after Stop.
    EXPECT_NE(FileText(hexOut).find(":00000001FF"), std::string::npos);
}

TEST_F(ThroughTheStackCom, SilentDevsimCostsEveryAttempt)
{
    TDevsimProcess devsim({"--withhold-replies", "10"});
    ASSERT_FALSE(devsim.Path().empty());
    window_.comboItems = {devsim.Path()};
    window_.comboIndex = 0;
    SelectComPort();
    ASSERT_GT(ComPortHandle, 0);
    SendEnterBootloader();
    // The port itself still works, so silence ends as spent attempts and not as ERR_LINK.
    EXPECT_EQ(ReadVersion(), ERR_NO_ATTEMPTS_LEFT);
}

}  // namespace
