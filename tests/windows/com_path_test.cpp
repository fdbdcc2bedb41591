// The COM path under Wine: a COM name that Wine maps to the pseudo-terminal
// where korvat-devsim (a Linux program) serves the device. with-devsim.sh
// starts korvat-devsim, maps the name and passes it in KORVAT_WINE_COM; each
// test enters the bootloader itself, so that any order works against the one
// device.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/com_selection.h"
#include "app/programming_report.h"
#include "app/programming_sequence.h"
#include "app/window_operations.h"
#include "image/embedded_image.h"
#include "image/image_table.h"
#include "link/byte_link.h"
#include "link/com_port.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "protocol/bootloader_commands.h"

namespace {

// A version request as the wire carries it: start pair, 0x00 0x02, checksum
// (two's complement of the payload sum), end byte.
const std::uint8_t VERSION_REQUEST[] = {0x0F, 0x0F, 0x00, 0x02, 0xFE, 0x04};

class ComPathUnderWine : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* name = std::getenv("KORVAT_WINE_COM");
        if (name == nullptr || name[0] == '\0') {
            GTEST_SKIP() << "KORVAT_WINE_COM not set: run through tests/windows/with-devsim.sh";
        }
        comName_ = name;
        previousWindow_ = WindowOps;
        WindowOps = &window_;
        previousClock_ = InstallClock(&clock_);
        UseUsbLink = 0;
    }
    void TearDown() override
    {
        if (ComPortHandle > 0) {
            CloseSerialPort(ComPortHandle);
        }
        ComPortHandle = 0;
        UseUsbLink = 1;
        if (previousWindow_ != nullptr || WindowOps == &window_) {
            WindowOps = previousWindow_;
        }
        if (previousClock_ != nullptr) {
            InstallClock(previousClock_);
        }
    }
    // ComboBox1Change on the mapped name, then the enter text (the device
    // ignores it when it is already in its bootloader).
    void SelectAndEnter()
    {
        window_.comboItems = {comName_};
        window_.comboIndex = 0;
        SelectComPort();
        ASSERT_GT(ComPortHandle, 0) << comName_;
        ASSERT_EQ(SendEnterBootloader(), 14);
    }
    // Waits (really) until the device's reply can have arrived in full.
    static void LetTheReplyArrive() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

    std::string comName_;
    TWindowState window_;
    TVirtualClock clock_;
    TWindowOperations* previousWindow_ = nullptr;
    TClock* previousClock_ = nullptr;
};

TEST_F(ComPathUnderWine, SelectionSets9600N81NoFlowControlAndTheReadTimeOuts)
{
    SelectAndEnter();
    EXPECT_FALSE(window_.label1Visible);
    EXPECT_TRUE(window_.button2Visible);
    TSerialSettings s;
    ASSERT_TRUE(GetSerialState(ComPortHandle, &s));
    EXPECT_EQ(s.BaudRate, 9600u);
    EXPECT_EQ(s.ByteSize, 8);
    EXPECT_EQ(s.Parity, 0);
    EXPECT_EQ(s.StopBits, 0);
    EXPECT_FALSE(s.fOutxCtsFlow);
    EXPECT_FALSE(s.fOutX);
    EXPECT_FALSE(s.fInX);
    TSerialTimeouts t;
    ASSERT_TRUE(GetSerialTimeouts(ComPortHandle, &t));
    EXPECT_EQ(t.ReadIntervalTimeout, SERIAL_MAXDWORD);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, SERIAL_MAXDWORD);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, COM_READ_TIMEOUT_MS);
    // The port is not shared.
    EXPECT_EQ(OpenComPort(comName_.c_str(), 9600, 280), -1);
}

TEST_F(ComPathUnderWine, ReadVersionGetsFiveBytesAndThenNothingWaits)
{
    SelectAndEnter();
    EXPECT_EQ(ReadVersion(), 5);
    std::uint8_t b = 0;
    EXPECT_EQ(LinkReadByte(ComPortHandle, &b), 0) << "no byte after the time-out";
}

TEST_F(ComPathUnderWine, WaitingBytesComeOneByOneAndAPurgeDropsThem)
{
    SelectAndEnter();
    ASSERT_EQ(LinkWriteRaw(ComPortHandle, VERSION_REQUEST, sizeof VERSION_REQUEST), 6);
    LetTheReplyArrive();
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    ASSERT_EQ(LinkReadByte(ComPortHandle, &first), 1);
    ASSERT_EQ(LinkReadByte(ComPortHandle, &second), 1);
    EXPECT_EQ(first, 0x0F);
    EXPECT_EQ(second, 0x0F);
    EXPECT_TRUE(PurgeSerialInput(ComPortHandle));
    std::uint8_t b = 0;
    EXPECT_EQ(LinkReadByte(ComPortHandle, &b), 0) << "the rest of the reply was purged";
}

TEST_F(ComPathUnderWine, AByteArrivingDuringTheWaitEndsItBeforeTheTimeOut)
{
    SelectAndEnter();
    CloseSerialPort(ComPortHandle);
    const std::uint32_t timeoutMs = 60'000;
    ComPortHandle = OpenComPort(comName_.c_str(), 9600, timeoutMs);
    ASSERT_GT(ComPortHandle, 0);
    TSerialSettings s;
    ASSERT_TRUE(GetSerialState(ComPortHandle, &s));
    ASSERT_TRUE(BuildSerialSettings(COM_DEFINITION, &s));
    ASSERT_TRUE(SetSerialState(ComPortHandle, s));
    ASSERT_EQ(LinkWriteRaw(ComPortHandle, VERSION_REQUEST, sizeof VERSION_REQUEST), 6);
    const auto start = std::chrono::steady_clock::now();
    std::uint8_t b = 0;
    EXPECT_EQ(LinkReadByte(ComPortHandle, &b), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(timeoutMs));
    EXPECT_EQ(b, 0x0F);
    PurgeSerialInput(ComPortHandle);
}

TEST_F(ComPathUnderWine, FullUpgradeOfTheEmbeddedImageEndsBlue)
{
    window_.comboItems = {comName_};
    window_.comboIndex = 0;
    SelectComPort();
    ASSERT_GT(ComPortHandle, 0);
    const std::int32_t savedCount = imageCount;
    imageCount = 0;
    ASSERT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), 0);
    StartUpgrade();
    ContinueUpgrade();
    EXPECT_EQ(window_.label1Text, "Programming Succesfull");
    EXPECT_EQ(window_.label1Color, clBlue);
    EXPECT_EQ(window_.progress, 1200);
    EXPECT_EQ(LastProgrammingFailure().step, TFailureStep::NONE);
    imageCount = savedCount;
}

// Windows reads a COM name in any case, in the device namespace and with a
// colon: every form opens the mapped port; COM257 is refused as a name.
TEST_F(ComPathUnderWine, EveryFormOfTheComNameOpensThePort)
{
    std::string lower = comName_;
    for (char& c : lower) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    for (const std::string& form : {lower, "\\\\.\\" + comName_, comName_ + ":"}) {
        SCOPED_TRACE(form);
        const TSerialHandle handle = OpenSerialPort(form.c_str());
        EXPECT_NE(handle, INVALID_SERIAL_HANDLE) << static_cast<int>(LastSerialOpenError());
        if (handle != INVALID_SERIAL_HANDLE) {
            CloseSerialPort(handle);
        }
    }
    EXPECT_EQ(OpenSerialPort("COM257"), INVALID_SERIAL_HANDLE);
    EXPECT_EQ(LastSerialOpenError(), TSerialOpenError::BAD_NAME);
}

}  // namespace
