// Known defects of the protocol as it stands, each pinned down by the
// smallest fault that shows it: the upgrade reports "Programming Succesfull"
// for a device that does not hold the image. These tests assert that the
// false success HAPPENS; when a mend lands they fail, and should then be
// turned round to assert that it no longer does.

#include <gtest/gtest.h>

#include "fault_bench.h"
#include "stack_transports.h"

namespace {

constexpr std::uint64_t MS = 1000;

class KnownDefect : public ::testing::Test {
protected:
    void SetUp() override
    {
        transport = MakeD2xxTransport();
        ASSERT_NE(transport, nullptr) << "LD_LIBRARY_PATH lacks the simulated libftd2xx.so";
    }
    TRunOutcome Run(TFrameHook hook)
    {
        TFaultPlan plan;
        plan.config = BaseConfig(1);
        plan.onFrame = std::move(hook);
        return RunUpgrade(*transport, plan);
    }
    std::unique_ptr<TTransport> transport;
};

// Nothing is discarded between requests, and a late reply to one attempt is
// taken as the reply of the next. A write's reply delayed past the 150 ms
// wait makes its second attempt succeed on the first attempt's reply; the
// second attempt's own reply then waits in the receive buffer and is taken
// as the reply of the next request. If that request never reaches the
// device, the stale reply still counts as its success: the write is missing
// and the upgrade reports success.
TEST_F(KnownDefect, LateReplyIsTakenAsTheNextRequestsReply)
{
    const std::size_t delayed = FIRST_WRITE_FRAME + 200;
    const TRunOutcome outcome = Run([delayed](TFrameContext& c) {
        if (c.frameIndex == delayed) {
            c.device->Faults().delayNextReplyMicros = 200 * MS;
        }
        // delayed + 1 is its second attempt; delayed + 2 the next request.
        c.dropThisFrame = c.frameIndex == delayed + 2;
    });
    ASSERT_FALSE(outcome.hung);
    EXPECT_TRUE(outcome.successShown);
    EXPECT_FALSE(outcome.memoryMatches);
    EXPECT_TRUE(outcome.FalseSuccess()) << "the known defect no longer shows: turn this test round";
    std::printf("late reply, then a lost request: %s\n", outcome.mismatch.c_str());
}

// The same late reply with nothing lost afterwards is harmless: the device
// carried out every request, so the run's success is true.
TEST_F(KnownDefect, LateReplyAloneLeavesTheImageWhole)
{
    const std::size_t delayed = FIRST_WRITE_FRAME + 200;
    const TRunOutcome outcome = Run([delayed](TFrameContext& c) {
        if (c.frameIndex == delayed) {
            c.device->Faults().delayNextReplyMicros = 200 * MS;
        }
    });
    EXPECT_TRUE(outcome.successShown);
    EXPECT_TRUE(outcome.memoryMatches) << outcome.mismatch;
}

// The checksum is a sum, so a 0x00 byte lost on the way to the device (or an
// extra one inserted) leaves it intact. Every program write carries 0x00 as
// its top address byte; without it the device gets a request one byte short,
// answers it (with a status nobody reads) and writes nothing. The host does
// not look at the reply's bytes, so the write counts as done.
TEST_F(KnownDefect, ZeroByteLostFromAWriteRequestPassesTheChecksum)
{
    const std::size_t shortened = FIRST_WRITE_FRAME + 200;
    const TRunOutcome outcome = Run([shortened](TFrameContext& c) {
        c.dropFirstZero = c.frameIndex == shortened;
    });
    ASSERT_FALSE(outcome.hung);
    EXPECT_TRUE(outcome.successShown);
    EXPECT_FALSE(outcome.memoryMatches);
    EXPECT_TRUE(outcome.FalseSuccess()) << "the known defect no longer shows: turn this test round";
    std::printf("a 0x00 lost from one write request: %s\n", outcome.mismatch.c_str());
}

}  // namespace
