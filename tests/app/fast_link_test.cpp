// The fast link against the original timing, on the virtual clock, through
// the real USB path and the simulated library: a reply is read as soon as it
// has arrived, silence still costs the full 150 ms, and the erase pass drops
// its pauses.

#include "app/programming_sequence.h"
#include "app/usb_detection.h"
#include "app/window_operations.h"
#include "link/byte_link.h"
#include "link/fast_link.h"
#include "link/usb_link.h"
#include "protocol/bootloader_commands.h"
#include "support/simulated_usb_test.h"

namespace {

class FastLink : public SimulatedUsbTest {
protected:
    void SetUp() override
    {
        SimulatedUsbTest::SetUp();
        EnsureFtdi();
        ASSERT_EQ(ConnectUsbDevice(Ftdi), 0);
        SendEnterBootloader();
        clock.Advance(100000);  // the text has reached the device and been taken
        ASSERT_TRUE(Device().InBootloader());
    }
    void TearDown() override
    {
        UseFastLink = false;
        SimulatedUsbTest::TearDown();
    }

    // Virtual microseconds `action` takes.
    template <typename F>
    std::uint64_t Timed(F action)
    {
        const std::uint64_t start = clock.NowMicros();
        action();
        return clock.NowMicros() - start;
    }
};

TEST_F(FastLink, VersionReplyIsReadAsSoonAsItHasArrived)
{
    const std::uint64_t byte = Device().ByteMicros();
    // The request (0F 0F 00 02 FE 04) goes out, the device answers after its
    // service time, the reply (0F 0F, four bytes, checksum, 04) comes back.
    const std::uint64_t wire = 6 * byte + Device().Config().otherServiceMicros + 8 * byte;

    UseFastLink = false;
    int result = 0;
    EXPECT_EQ(Timed([&] { result = ReadVersion(); }), 150000u);
    EXPECT_EQ(result, 5);

    UseFastLink = true;
    const std::uint64_t fast = Timed([&] { result = ReadVersion(); });
    EXPECT_EQ(result, 5);
    EXPECT_GE(fast, wire);
    // Each byte is read within a poll interval of its arrival.
    EXPECT_LE(fast, wire + 8 * FAST_POLL_INTERVAL_MS * 1000);
}

TEST_F(FastLink, SilenceStillCostsTheFullWaitInBothModes)
{
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast);
        UseFastLink = fast;
        std::uint8_t value = 0;
        int result = -9;
        EXPECT_EQ(Timed([&] { result = LinkReadByte(0, &value); }),
                  std::uint64_t{USB_REFILL_WAIT_MS} * 1000);
        EXPECT_EQ(result, 0);
    }
}

TEST_F(FastLink, EraseRunsWithoutItsPauses)
{
    TWindowState window;
    WindowOps = &window;
    UseFastLink = false;
    const std::uint64_t original = Timed([] { EXPECT_EQ(ErasePass(), 0); });
    UseFastLink = true;
    const std::uint64_t fast = Timed([] { EXPECT_EQ(ErasePass(), 0); });
    // Original: 120 pauses of 100 ms and 120 refills of 150 ms.
    EXPECT_EQ(original, 120u * (100000 + 150000));
    // Fast: each exchange is its request (about 9 bytes), the 2 ms erase and
    // the short reply, about 18 ms at 9600 baud, each byte read within 1 ms.
    EXPECT_GE(fast, 120u * 2000);
    EXPECT_LT(fast, 120u * 30000);
    EXPECT_EQ(window.progress, 240);
}

}  // namespace
