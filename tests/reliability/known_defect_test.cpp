// Known defects of the protocol as it stands, each pinned down by the
// smallest fault that shows it: the upgrade reports "Programming Succesfull"
// for a device that does not hold the image. These tests assert that the
// false success HAPPENS; when a mend lands they fail, and should then be
// turned round to assert that it no longer does. Also here: what the host's
// safety against a lost 0x00 rests on, the device ignoring a malformed
// request, shown both ways.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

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
    TRunOutcome Run(TFrameHook hook, bool acknowledgeMalformed = false)
    {
        TFaultPlan plan;
        plan.config = BaseConfig(1);
        plan.config.acknowledgeMalformed = acknowledgeMalformed;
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

// The checksum is a sum and frames carry no length, so a 0x00 byte lost on
// the way to the device (or an extra one inserted, or one corrupted into the
// escape byte) leaves a valid frame one byte off. Every program write carries
// 0x00 as its top address byte. The host reads no reply's bytes, only whether
// a reply came, so its safety rests on the device ignoring such a request.
using MalformedRequest = KnownDefect;

constexpr std::size_t SHORTENED_WRITE = FIRST_WRITE_FRAME + 200;

// The device drops the short request unanswered; the host's wait runs out,
// it sends the request again, and the write lands.
TEST_F(MalformedRequest, ZeroByteLostFromAWriteRequestIsIgnoredAndTheRetryLands)
{
    ksim::KorvatDevice* device = nullptr;
    const TRunOutcome outcome = Run([&device](TFrameContext& c) {
        device = c.device;
        c.dropFirstZero = c.frameIndex == SHORTENED_WRITE;
    });
    ASSERT_FALSE(outcome.hung);
    EXPECT_TRUE(outcome.successShown);
    EXPECT_TRUE(outcome.memoryMatches) << outcome.mismatch;
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->MalformedRequests(), 1u);
    const auto& requests = device->Requests();
    const auto dropped = std::find_if(requests.begin(), requests.end(),
                                      [](const ksim::RequestRecord& r) { return r.malformed; });
    ASSERT_NE(dropped, requests.end());
    EXPECT_FALSE(dropped->answered);
    // The next request is the same write, whole, and answered.
    ASSERT_NE(dropped + 1, requests.end());
    const ksim::RequestRecord& retry = *(dropped + 1);
    EXPECT_EQ(retry.payload.size(), dropped->payload.size() + 1);
    EXPECT_EQ(retry.payload[0], 0x02);
    EXPECT_TRUE(retry.answered);
}

// The host's dependence on the device: a bootloader that answers the
// malformed request (with a status the host does not read) defeats the sum
// checksum. The write counts as done, nothing is written, and the upgrade
// reports success.
TEST_F(MalformedRequest, HostDependsOnIt_AnAcknowledgingDeviceGivesAFalseSuccess)
{
    const TRunOutcome outcome = Run([](TFrameContext& c) { c.dropFirstZero = c.frameIndex == SHORTENED_WRITE; },
                                    /*acknowledgeMalformed=*/true);
    ASSERT_FALSE(outcome.hung);
    EXPECT_TRUE(outcome.successShown);
    EXPECT_FALSE(outcome.memoryMatches);
    EXPECT_TRUE(outcome.FalseSuccess()) << "the host no longer depends on the device ignoring malformed requests";
    std::printf("a 0x00 lost from one write request, acknowledged: %s\n", outcome.mismatch.c_str());
}

}  // namespace
