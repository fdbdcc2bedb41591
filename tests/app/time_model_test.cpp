// The time left of an upgrade, from the time model, against what a whole
// upgrade of the embedded image actually took on the virtual clock through
// the simulated USB device: at the first second, at every stage and every
// hundredth step, in the original timing and on the fast link.

#include "app/process_state.h"
#include "app/programming_sequence.h"
#include "app/upgrade_runner.h"
#include "app/upgrade_time_model.h"
#include "app/usb_detection.h"
#include "image/embedded_image.h"
#include "support/simulated_usb_test.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

struct TSample {
    std::uint64_t at;
    std::uint64_t estimate;
};

// A window that asks the estimate at every step, and the stages' observer.
class TSampler final : public TWindowState, public TProgrammingObserver {
public:
    explicit TSampler(TTimeLeftEstimate& estimate) : estimate_(estimate) {}
    void SetProgressPosition(int position) override
    {
        TWindowState::SetProgressPosition(position);
        if (position == 0) {
            return;
        }
        const std::uint64_t now = NowMicros();
        estimate_.StepTaken(now);
        if (++steps_ % 100 == 0) {
            samples.push_back({now, estimate_.RemainingMicros(now)});
        }
    }
    void StageStarted(TProgrammingStage stage) override
    {
        const std::uint64_t now = NowMicros();
        estimate_.StageStarted(stage, now);
        samples.push_back({now, estimate_.RemainingMicros(now)});
    }
    std::vector<TSample> samples;

private:
    TTimeLeftEstimate& estimate_;
    int steps_ = 0;
};

class TimeModel : public SimulatedUsbTest {};

TEST_F(TimeModel, TimeLeftHoldsFromTheFirstSecondInBothTimings)
{
    struct TCase {
        const char* name;
        bool fast;
        double tolerance;  // of the whole run's duration
    };
    const TCase cases[] = {
        {"original timing", false, 0.01},
        {"fast link", true, 0.03},
    };
    ASSERT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), 0);
    DetectUsbDevice();
    ASSERT_TRUE(UsbDeviceConnected());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetFastLink(c.fast);
        const TUpgradeTimeModel model(CurrentLinkTiming());
        TTimeLeftEstimate estimate(model);
        TSampler sampler(estimate);
        TUpgradeResult result;
        std::uint64_t firstSecondEstimate = 0;
        {
            TScopedHooks hooks;
            hooks.InstallWindow(&sampler);
            hooks.InstallObserver(&sampler);
            const std::uint64_t begin = clock.NowMicros();
            estimate.Begin(begin);
            firstSecondEstimate = estimate.RemainingMicros(begin + 1000000);
            result = RunUpgrade();
        }
        ASSERT_TRUE(result.succeeded);
        const std::uint64_t end = clock.NowMicros();
        const double total = static_cast<double>(result.elapsedMicros);
        std::printf("[ virtual  ] %s: run %.3f s, model %.3f s\n", c.name, total / 1e6,
                    model.TotalMicros() / 1e6);
        EXPECT_LE(std::fabs(static_cast<double>(model.TotalMicros()) - total), c.tolerance * total);
        // At the first second the run is in its enter phase, which has no
        // step: the estimate is the model's alone.
        EXPECT_LE(std::fabs(static_cast<double>(firstSecondEstimate) - (total - 1e6)),
                  c.tolerance * total);
        ASSERT_GT(sampler.samples.size(), 20u);
        for (const TSample& s : sampler.samples) {
            const double actual = static_cast<double>(end - s.at);
            EXPECT_LE(std::fabs(static_cast<double>(s.estimate) - actual), c.tolerance * total)
                << "at " << (s.at - (end - result.elapsedMicros)) / 1e6 << " s: estimate "
                << s.estimate / 1e6 << " s, actual " << actual / 1e6 << " s";
        }
    }
}

TEST(TimeModelAlone, SerialRouteHasNoReceiveWaitsAndFastDropsTheErasePauses)
{
    ResetProcessState();
    const TUpgradeTimeModel usb({true, false, 9600});
    const TUpgradeTimeModel usbFast({true, true, 9600});
    const TUpgradeTimeModel com({false, false, 9600});
    const TUpgradeTimeModel comFast({false, true, 9600});
    // An empty table: the version, 120 erases, no runs, the final command.
    EXPECT_EQ(usb.Steps(), 120);
    EXPECT_EQ(usb.TotalMicros(), 3000000u + 122u * 150000u + 120u * 100000u);
    EXPECT_EQ(com.TotalMicros() - comFast.TotalMicros(), 120u * 100000u);
    EXPECT_LT(usbFast.TotalMicros(), com.TotalMicros());
    EXPECT_GT(usbFast.TotalMicros(), comFast.TotalMicros()) << "the 1 ms polls";

}

TEST(TimeModelAlone, AFasterLineThanModelledScalesTheRest)
{
    ResetProcessState();
    ASSERT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), 0);
    const TUpgradeTimeModel model({false, true, 9600});
    const std::uint64_t phase0 = model.StageStartMicros(TProgrammingStage::READ_VERSION);
    TTimeLeftEstimate estimate(model);
    estimate.Begin(0);
    estimate.StageStarted(TProgrammingStage::READ_VERSION, phase0);
    const double modelledAfter = static_cast<double>(model.TotalMicros() - model.StepMicros(400));
    // Before 2 s of the run have gone by the model's clock: the model alone.
    estimate.StepTaken(phase0 + (model.StepMicros(1) - phase0) / 2);
    EXPECT_EQ(estimate.RemainingMicros(phase0 + (model.StepMicros(1) - phase0) / 2),
              model.TotalMicros() - model.StepMicros(1));
    // Twice the modelled pace for 400 steps: the rest takes half its model.
    std::uint64_t now = 0;
    for (int step = 2; step <= 400; ++step) {
        now = phase0 + (model.StepMicros(step) - phase0) / 2;
        estimate.StepTaken(now);
    }
    ASSERT_GT(model.StepMicros(400) - phase0, 2000000u);
    EXPECT_NEAR(static_cast<double>(estimate.RemainingMicros(now)), modelledAfter / 2,
                modelledAfter * 0.01);
    ResetProcessState();
}

}  // namespace
