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
#include <optional>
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
        if (!firstKnown && estimate_.Known()) {
            firstKnown = samples.back();
        }
    }
    std::vector<TSample> samples;
    std::optional<TSample> firstKnown;  // the first time left the estimate knew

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

// The first time left an upgrade knows, by the end it foretells, against the
// real end of the run through a device whose line runs at `baud` (the host
// sets 9600 either way). The original timing's receive waits hide the rate,
// so its estimate is known from the click; the fast link's is known once the
// version exchange has shown the rate.
TEST_F(TimeModel, FirstKnownTimeLeftFitsTheLineTheDeviceRuns)
{
    struct TCase {
        const char* name;
        bool fast;
        std::uint32_t baud;
        bool knownAtTheClick;
        std::uint32_t lineRate;  // the rate the estimate goes by at the end
        // Of the run's length: the model takes a reply to be read half a
        // poll late, which the faster lines' short replies outrun.
        double tolerance;
    };
    const TCase cases[] = {
        {"original timing, 9600", false, 9600, true, 9600, 0.01},
        {"original timing, 115200", false, 115200, true, 9600, 0.01},
        {"fast link, 9600", true, 9600, false, 9600, 0.03},
        {"fast link, 19200", true, 19200, false, 19200, 0.03},
        {"fast link, 57600", true, 57600, false, 57600, 0.05},
        {"fast link, 115200", true, 115200, false, 115200, 0.07},
        // Past 115200 the version exchange is within one poll: taken for 115200.
        {"fast link, 230400", true, 230400, false, 115200, 0.1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(LoadScenario("baud = " + std::to_string(c.baud) + "\n"));
        ASSERT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), 0);
        DetectUsbDevice();
        ASSERT_TRUE(UsbDeviceConnected());
        SetFastLink(c.fast);
        const TUpgradeTimeModel model(CurrentLinkTiming());
        TTimeLeftEstimate estimate(model);
        TSampler sampler(estimate);
        TUpgradeResult result;
        const std::uint64_t begin = clock.NowMicros();
        {
            TScopedHooks hooks;
            hooks.InstallWindow(&sampler);
            hooks.InstallObserver(&sampler);
            estimate.Begin(begin);
            EXPECT_EQ(estimate.Known(), c.knownAtTheClick);
            if (estimate.Known()) {
                sampler.firstKnown = TSample{begin, estimate.RemainingMicros(begin)};
            }
            result = RunUpgrade();
        }
        ASSERT_TRUE(result.succeeded);
        ASSERT_TRUE(sampler.firstKnown.has_value());
        const std::uint64_t end = clock.NowMicros();
        const double total = static_cast<double>(end - begin);
        const double foretold = static_cast<double>(sampler.firstKnown->at + sampler.firstKnown->estimate);
        std::printf("[ virtual  ] %s: run %.3f s, first known at %.3f s foretells %.3f s\n", c.name,
                    total / 1e6, (sampler.firstKnown->at - begin) / 1e6, (foretold - begin) / 1e6);
        EXPECT_LE(std::fabs(foretold - static_cast<double>(end)), c.tolerance * total);
        EXPECT_EQ(estimate.LineRate(), c.lineRate);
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
