// The COM path over a pseudo-terminal: opening, the settings, the port
// selection and its labels, and the byte operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "app/window_operations.h"
#include "app/com_selection.h"
#include "link/com_port.h"
#include "link_test_support.h"
#include "support/pty_pair.h"

namespace {

// The test holds one end of a pseudo-terminal and the code under test opens the other by its path,
// as it would a COM port. Send plays the device, Received shows what the program wrote, and
// SlaveSettings reads back how the line was configured.
class ComPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // terminal.
        ASSERT_TRUE(pty_.Ok());
        UseComLink();
        hooks_.InstallWindow(&window_);
    }
    // Acts as the user's choice in the combo box: one entry, selected, then the handler. The
    // result is not returned but left in ComPortHandle and the window, so callers check those.
    void Select(const std::string& name)
    {
        window_.comboItems = {name};
        window_.comboIndex = 0;
        SelectComPort();
    }

    TScopedHooks hooks_{TScopedHooks::FRESH};
    TPtyPair pty_;
    TWindowState window_;
};

TEST_F(ComPort, SelectionOpensThePortAt9600N81WithRawLineAndNoFlowControl)
{
    Select(pty_.Path());
    ASSERT_GT(ComPortHandle, 0);
    EXPECT_FALSE(window_.label1Visible);
    EXPECT_FALSE(window_.label2Visible);
    EXPECT_TRUE(window_.button2Visible);
    EXPECT_EQ(LastConnectionOutcome(), TConnectionOutcome::CONNECTED);
    // Terminal settings belong to the device and not to one descriptor, so what the program set
    // through its handle can be read here.
    const termios t = pty_.SlaveSettings();
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // One mask covers parity, a second stop bit and hardware flow control. Any of the three being
    // set gives a non-zero value.
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // With software flow control on, the values 0x11 and 0x13 would be taken as control characters
    // and lost from binary data.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    // Canonical mode would hold input back until a line end, and echo would send received bytes
    // back to the device.
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u);
    TSerialTimeouts timeouts;
    ASSERT_TRUE(GetSerialTimeouts(ComPortHandle, &timeouts));
    // With interval and multiplier both at the maximum, a read hands over waiting bytes at once,
    // and otherwise waits up to the constant, 280 ms, for a first byte.
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 0xFFFFFFFFu);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0xFFFFFFFFu);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 280u);
}

TEST_F(ComPort, TheFirstRateEightKeepsTheLineSpeed)
{
    // Taken before the open, which rewrites the settings. Afterwards there would be nothing to
    // compare with.
    const termios initial = pty_.SlaveSettings();
    const speed_t before = cfgetospeed(&initial);
    // COM_SELECT_RATE leaves the speed alone, but the rest of the set-up still applies, as the CS8
    // check shows. The handle is local, so the test closes it itself.
    const TComHandle port = OpenComPort(pty_.Path().c_str(), COM_SELECT_RATE, 280);
    ASSERT_GT(port, 0);
    const termios t = pty_.SlaveSettings();
    EXPECT_EQ(cfgetospeed(&t), before);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    CloseSerialPort(port);
}

TEST_F(ComPort, APortThatDoesNotExistShowsWrongComSettings)
{
    Select("/dev/korvat-no-such-port");
    // A failed open leaves -1 in the global handle, which the byte operations refuse.
    EXPECT_EQ(ComPortHandle, -1);
    EXPECT_EQ(window_.label1Text, "Wrong COM Settings");
    EXPECT_TRUE(window_.label1Visible);
    EXPECT_TRUE(window_.label2Visible);
    EXPECT_FALSE(window_.button2Visible);
    EXPECT_EQ(LastConnectionOutcome(), TConnectionOutcome::OPEN_FAILED);

    // A later good selection hides both labels and shows the button again.
    Select(pty_.Path());
    EXPECT_GT(ComPortHandle, 0);
    EXPECT_FALSE(window_.label1Visible);
    EXPECT_FALSE(window_.label2Visible);
    EXPECT_TRUE(window_.button2Visible);
}

TEST_F(ComPort, SelectingAgainReplacesTheEarlierPortAndNoSelectionDoesNothing)
{
    Select(pty_.Path());
    const TComHandle first = ComPortHandle;
    ASSERT_GT(first, 0);
    // The port is exclusive: a second open beside the first fails.
    EXPECT_EQ(OpenComPort(pty_.Path().c_str(), 9600, 280), -1);
    // Selecting it again closes the first one before opening.
    Select(pty_.Path());
    // Checked for being valid, not for differing from the first: the system may give the freed
    // descriptor number out again. Had the first port stayed open, the exclusive hold would have
    // made this open fail with -1.
    EXPECT_GT(ComPortHandle, 0);
    EXPECT_FALSE(window_.label1Visible);

    // The combo still lists the port name, so the index of -1 alone must stop the handler from
    // closing or reopening anything.
    window_.comboIndex = -1;
    const TComHandle kept = ComPortHandle;
    SelectComPort();
    EXPECT_EQ(ComPortHandle, kept);
}

TEST_F(ComPort, BytesGoOutAndTheEnterTextIsOneRawWrite)
{
    Select(pty_.Path());
    ASSERT_GT(ComPortHandle, 0);
    EXPECT_EQ(LinkWriteByte(ComPortHandle, 0x0F), 0);
    EXPECT_EQ(pty_.Received(), std::vector<std::uint8_t>{0x0F});
    const std::string text = "#KorvatFLASH\r\n";
    // The raw write returns the number of bytes taken, 12 characters plus CR and LF, whereas the
    // byte write reports success as 0.
    EXPECT_EQ(LinkWriteRaw(ComPortHandle, reinterpret_cast<const std::uint8_t*>(text.data()),
                           text.size()),
              14);
    const std::vector<std::uint8_t> got = pty_.Received();
    // An exact match also shows that output is not translated. If LF were turned into CR LF, 15
    // bytes would arrive instead of 14.
    EXPECT_EQ(std::string(got.begin(), got.end()), text);
}

TEST_F(ComPort, AWaitingByteIsReturnedAtOnceAndNoByteAfterTheTimeOut)
{
    Select(pty_.Path());
    ASSERT_GT(ComPortHandle, 0);
    pty_.Send({0x41, 0x42});
    std::uint8_t b = 0;
    ASSERT_EQ(LinkReadByte(ComPortHandle, &b), 1);
    EXPECT_EQ(b, 0x41);
    ASSERT_EQ(LinkReadByte(ComPortHandle, &b), 1);
    EXPECT_EQ(b, 0x42);
    // An empty port gives 0 once the 280 ms set at the selection have passed. A failure would be
    // -1.
    EXPECT_EQ(LinkReadByte(ComPortHandle, &b), 0);
}

TEST_F(ComPort, APurgeDropsTheWaitingBytesButNotLaterOnes)
{
    Select(pty_.Path());
    ASSERT_GT(ComPortHandle, 0);
    pty_.Send({0x41, 0x42, 0x43});
    std::uint8_t b = 0;
    // Reading one byte first proves that the data has reached the port, so the purge has 0x42 and
    // 0x43 to drop.
    ASSERT_EQ(LinkReadByte(ComPortHandle, &b), 1);
    EXPECT_TRUE(PurgeSerialInput(ComPortHandle));
    EXPECT_EQ(LinkReadByte(ComPortHandle, &b), 0);
    pty_.Send({0x44});
    ASSERT_EQ(LinkReadByte(ComPortHandle, &b), 1);
    EXPECT_EQ(b, 0x44);
    EXPECT_FALSE(PurgeSerialInput(0));
    EXPECT_FALSE(PurgeSerialInput(-1));
}

TEST_F(ComPort, AByteArrivingDuringTheWaitEndsItBeforeTheTimeOut)
{
    // A long time-out: the read must end when the byte comes, not at the
    // time-out.
    const std::uint32_t timeoutMs = 60'000;
    // Opened directly because SelectComPort would set its own time-out of 280 ms.
    ComPortHandle = OpenComPort(pty_.Path().c_str(), 9600, timeoutMs);
    ASSERT_GT(ComPortHandle, 0);
    std::thread sender([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pty_.Send({0x5A});
    });
    const auto start = std::chrono::steady_clock::now();
    std::uint8_t b = 0;
    const int result = LinkReadByte(ComPortHandle, &b);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Joined before the checks: leaving the test while the thread is still joinable would
    // terminate the process.
    sender.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(b, 0x5A);
    EXPECT_LT(waited, std::chrono::milliseconds(timeoutMs));
}

TEST_F(ComPort, AReadExpectingSeveralBytesTakesWhatCameAndNeverWaitsForTheRest)
{
    // A long time-out: a read that waited for bytes that never come would
    // end at it, not before.
    const std::uint32_t timeoutMs = 60'000;
    ComPortHandle = OpenComPort(pty_.Path().c_str(), 9600, timeoutMs);
    ASSERT_GT(ComPortHandle, 0);
    struct TCase {
        const char* what;
        // The expected count is a hint and the capacity is the limit. With 8 bytes waiting and 6
        // expected, a buffer of 64 takes all 8, while a capacity of 4 takes 4.
        std::size_t sent, expected, capacity, taken;
    };
    const TCase cases[] = {
        {"as many as expected", 6, 6, 64, 6},
        {"fewer: handed over", 3, 6, 64, 3},
        {"more, all waiting", 8, 6, 64, 8},
        {"never past the capacity", 8, 6, 4, 4},
        {"one expected: a plain read", 2, 1, 64, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> sent;
        for (std::size_t i = 0; i < c.sent; ++i) {
            // Rising values make a lost or swapped byte visible: three bytes are 0x30, 0x31, 0x32.
            sent.push_back(static_cast<std::uint8_t>(0x30 + i));
        }
        pty_.Send(sent);
        std::uint8_t buffer[64] = {};
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(DeviceLinkReadSome(ComPortHandle, buffer, c.capacity, c.expected),
                  static_cast<int>(c.taken));
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(timeoutMs));
        EXPECT_TRUE(std::equal(buffer, buffer + c.taken, sent.begin()));
        // The capacity case leaves four bytes in the port. Unpurged, they would come ahead of the
        // next case's two and spoil its count.
        ASSERT_TRUE(PurgeSerialInput(ComPortHandle));
    }

    // Bytes that come while the read waits: the first ends the wait for a
    // first byte, the rest follow in order over the next reads.
    std::thread sender([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pty_.Send({0x51});
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pty_.Send({0x52, 0x53});
    });
    std::vector<std::uint8_t> got;
    // How the three bytes split over the reads depends on timing, so they are gathered and
    // compared as a whole.
    while (got.size() < 3) {
        std::uint8_t buffer[64] = {};
        const int n = DeviceLinkReadSome(ComPortHandle, buffer, sizeof buffer, 3);
        // A time-out or a failure ends the loop, which leaves the comparison below to report what
        // is missing.
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), buffer, buffer + n);
    }
    sender.join();
    EXPECT_EQ(got, (std::vector<std::uint8_t>{0x51, 0x52, 0x53}));
}

TEST_F(ComPort, AReadExpectingBytesThatNeverComeEndsAtTheTimeOut)
{
    // This test sits through the whole time-out in real time, hence the short 20 ms.
    ComPortHandle = OpenComPort(pty_.Path().c_str(), 9600, 20);
    ASSERT_GT(ComPortHandle, 0);
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(DeviceLinkReadSome(ComPortHandle, buffer, sizeof buffer, 6), 0);
}

TEST_F(ComPort, NoPortMeansFailureAndNothingReachesOtherFiles)
{
    std::uint8_t b = 0;
    // Besides the two invalid values these are the standard streams: on POSIX, 1 and 2 are open
    // descriptors, and a write passed through would land in the test's output. The expected result
    // is -1, distinct from the 0 of a time-out.
    for (const TComHandle port : {TComHandle{0}, TComHandle{-1}, TComHandle{1}, TComHandle{2}}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(LinkWriteByte(port, 0x01), -1);
        EXPECT_EQ(LinkReadByte(port, &b), -1);
        EXPECT_EQ(LinkWriteRaw(port, &b, 1), -1);
    }
}

}  // namespace
