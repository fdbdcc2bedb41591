// Known defects of the protocol, each pinned down by the smallest fault that
// shows it: the upgrade reports "Programming Succesfull" for a device that
// does not hold the image. A test of a defect still open asserts that the
// false success HAPPENS, so it fails when a mend lands and is then turned
// round to assert that it no longer does (the stale reply below has been). Also here: what the host's
// safety against a lost 0x00 rests on, the device ignoring a malformed
// request, shown both ways.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "fault_bench.h"
#include "stack_transports.h"

namespace {

constexpr std::uint64_t MS = 1000;
// Frames a fault-free upgrade of the embedded image sends.
constexpr std::size_t FAULT_FREE_FRAMES = 928;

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

// Once a defect, now mended: a late reply to one attempt was taken as the
// reply of the next, and that attempt's own reply as the next request's, so
// a request lost on the way went unseen and the upgrade reported success.
// Now a retry first waits for a quiet line and discards what the link holds:
// the late reply is dropped, the lost request finds no reply, is sent again
// and lands.
TEST_F(KnownDefect, LateReplyIsDiscardedAndTheLostRequestIsSentAgain)
{
    const std::size_t delayed = FIRST_WRITE_FRAME + 200;
    ksim::KorvatDevice* device = nullptr;
    std::size_t lostAt = 0;
    const TRunOutcome outcome = Run([delayed, &device, &lostAt](TFrameContext& c) {
        device = c.device;
        if (c.frameIndex == delayed) {
            c.device->Faults().delayNextReplyMicros = 200 * MS;
        }
        // delayed + 1 is its second attempt; delayed + 2 the next request.
        if (c.frameIndex == delayed + 2) {
            c.dropThisFrame = true;
            lostAt = c.device->Requests().size();
        }
    });
    ASSERT_FALSE(outcome.hung);
    EXPECT_TRUE(outcome.successShown);
    EXPECT_TRUE(outcome.memoryMatches) << outcome.mismatch;
    EXPECT_FALSE(outcome.FalseSuccess());
    // The lost request reached the device on a later attempt and was answered.
    ASSERT_NE(device, nullptr);
    ASSERT_GT(device->Requests().size(), lostAt);
    EXPECT_EQ(device->Requests()[lostAt].payload[0], 0x02);
    EXPECT_TRUE(device->Requests()[lostAt].answered);
    // Two frames more than a clean run: the second attempts of both.
    EXPECT_EQ(outcome.frames, FAULT_FREE_FRAMES + 2);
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
