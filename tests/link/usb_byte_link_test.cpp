// The USB byte link against the simulated D2XX library, on the virtual clock.

#include <cerrno>

#include "sim_fixture.h"

using namespace ksim::d2xx;

namespace {

class UsbByteLink : public SimD2xxTest {
protected:
    // The order matters: the base class resets the model, the device list is replaced, and only
    // then does Connect open the device. Connect also clears the call record, so the tests count
    // only what the byte link itself does.
    void SetUp() override
    {
        SimD2xxTest::SetUp();
        // A device with nothing behind it: the test alone fills its queue.
        SimSetDevices({"Nembra"});
        Connect();
    }
    std::size_t Calls(const char* name) const
    {
        std::size_t n = 0;
        for (const std::string& c : SimCallNames()) n += c == name ? 1 : 0;
        return n;
    }
};

// One refill serves three reads: wait once, ask how many bytes are queued (3), read exactly that
// many, then hand them out from the buffer. Only the fourth read, with the buffer empty, waits and
// asks again; it gets 0 and does not call FT_Read.
TEST_F(UsbByteLink, ThreeWaitingBytesAreFetchedOnceAndHandedOutOneByOne)
{
    SimQueueReceive(0, {0x0F, 0x0F, 0x04});
    std::uint8_t b = 0;
    // The port is not used on USB.
    ASSERT_EQ(LinkReadByte(-1, &b), 1);
    EXPECT_EQ(b, 0x0F);
    EXPECT_EQ(SleepsSinceConnect(), 1u);
    EXPECT_EQ(SimCallNames(), (std::vector<std::string>{"FT_GetQueueStatus", "FT_Read"}));
    EXPECT_EQ(SimCalls()[1].args[2], 3u);

    ASSERT_EQ(LinkReadByte(0, &b), 1);
    EXPECT_EQ(b, 0x0F);
    ASSERT_EQ(LinkReadByte(0, &b), 1);
    EXPECT_EQ(b, 0x04);
    EXPECT_EQ(SleepsSinceConnect(), 1u);
    EXPECT_EQ(SimCalls().size(), 2u);

    // The fourth waits and asks again; nothing is there.
    EXPECT_EQ(LinkReadByte(0, &b), 0);
    EXPECT_EQ(SleepsSinceConnect(), 2u);
    EXPECT_EQ(Calls("FT_GetQueueStatus"), 2u);
    EXPECT_EQ(Calls("FT_Read"), 1u);
}

// The 0x55 put in beforehand shows that the output byte is left alone when there is none to give.
// The wait is 150 ms of virtual time.
TEST_F(UsbByteLink, NothingWaitingGivesNoByteAfterTheRefillWait)
{
    const std::uint64_t before = clock_.NowMicros();
    std::uint8_t b = 0x55;
    EXPECT_EQ(LinkReadByte(0, &b), 0);
    EXPECT_EQ(clock_.NowMicros() - before, 150'000u);
    EXPECT_EQ(b, 0x55);
    EXPECT_EQ(Calls("FT_Read"), 0u);
}

TEST_F(UsbByteLink, MoreThanTheBufferHoldsIsFetchedInTwoRefills)
{
    std::vector<std::uint8_t> bytes(USB_RX_CAPACITY + 6);
    // 7 and 256 share no factor, so the values repeat only after 256 bytes and a small shift in
    // the order would show. Index 37, for example, gives 259, stored as 3.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    SimQueueReceive(0, bytes);
    std::uint8_t b = 0;
    ASSERT_EQ(LinkReadByte(0, &b), 1);
    EXPECT_EQ(SimCalls()[1].args[2], static_cast<std::uint64_t>(USB_RX_CAPACITY));
    EXPECT_EQ(SimQueued(0), 6u);
    // The first refill filled the buffer and one byte has been handed out. The other 6 bytes stay
    // queued in the model until the buffer runs empty, which costs the second wait and the second
    // read.
    EXPECT_EQ(UsbRxPending, USB_RX_CAPACITY - 1);
    bool inOrder = b == bytes[0];
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        ASSERT_EQ(LinkReadByte(0, &b), 1);
        inOrder = inOrder && b == bytes[i];
    }
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(Calls("FT_Read"), 2u);
    EXPECT_EQ(SleepsSinceConnect(), 2u);
}

TEST_F(UsbByteLink, WriteOutcomesFollowTheStatusAndTheLastError)
{
    struct TCase {
        const char* name;
        KorvatSimFault fault;
        int result;
    };
    const TCase cases[] = {
        {"written", KorvatSimFault{}, 0},
        {"pending counts as done", KORVAT_SIM_WRITES_PENDING, 0},
        {"failed", KORVAT_SIM_WRITES_FAIL, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty fault marks the row that needs none. The count of 1 uses the fault up on this
        // row's write, so the next row starts without it.
        if (c.fault != KorvatSimFault{}) SimSetFault(c.fault, 1);
        EXPECT_EQ(LinkWriteByte(-1, 0xA5), c.result);
    }
    // One byte each from the written and the pending row; the failed write leaves nothing.
    EXPECT_EQ(SimWritten(0), (std::vector<std::uint8_t>{0xA5, 0xA5}));
}

TEST_F(UsbByteLink, StaleIoPendingDoesNotTurnAFailedWriteIntoADoneOne)
{
    // An invalid handle fails without the library touching errno.
    const FT_HANDLE opened = UsbDeviceHandle;
    UsbDeviceHandle = nullptr;
    // Puts a pending code in errno beforehand, so a link that looked at errno alone would report
    // this write as done.
    errno = EINPROGRESS;
    EXPECT_EQ(LinkWriteByte(0, 0x01), -1);
    // Put back so that teardown finds the open device through the global handle again.
    UsbDeviceHandle = opened;
}

// Each fault lasts for one call. The failed read leaves 0x11 and 0x22 queued, which is why the
// next refill can still deliver both. In the same way 0x33 survives the failed queue query and
// arrives on the following read.
TEST_F(UsbByteLink, ReadFailures)
{
    std::uint8_t b = 0;
    SimQueueReceive(0, {0x11, 0x22});
    SimSetFault(KORVAT_SIM_READS_FAIL, 1);
    EXPECT_EQ(LinkReadByte(0, &b), -1);
    // Bytes delivered together with a failure are handed out.
    SimSetFault(KORVAT_SIM_READS_FAIL_WITH_BYTES, 1);
    ASSERT_EQ(LinkReadByte(0, &b), 1);
    EXPECT_EQ(b, 0x11);
    ASSERT_EQ(LinkReadByte(0, &b), 1);
    EXPECT_EQ(b, 0x22);
    // A failed queue query counts as nothing waiting.
    SimQueueReceive(0, {0x33});
    SimSetFault(KORVAT_SIM_QUEUE_STATUS_FAILS, 1);
    EXPECT_EQ(LinkReadByte(0, &b), 0);
    ASSERT_EQ(LinkReadByte(0, &b), 1);
    EXPECT_EQ(b, 0x33);
}

TEST_F(UsbByteLink, ALibraryClaimingMoreThanAskedCannotOverrunTheBuffer)
{
    SimQueueReceive(0, {0x01, 0x02, 0x03});
    SimSetFault(KORVAT_SIM_READ_OVERCLAIM, 20000);
    std::uint8_t b = 0;
    ASSERT_EQ(LinkReadByte(0, &b), 1);
    // The claimed count is cut to the 3 bytes asked for; one was handed out, so 2 remain.
    EXPECT_EQ(UsbRxPending, 2);
}

// Both calls must check for a missing object before using it. The pointer is restored afterwards
// for teardown.
TEST_F(UsbByteLink, NoObjectMeansFailureNotACrash)
{
    CFTDI* kept = Ftdi;
    Ftdi = nullptr;
    std::uint8_t b = 0;
    EXPECT_EQ(LinkWriteByte(0, 0x01), -1);
    EXPECT_EQ(LinkReadByte(0, &b), -1);
    Ftdi = kept;
}

}  // namespace
