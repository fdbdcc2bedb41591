// The headless runner: the click, Timer1's tick once its interval has passed,
// and a result read from the core's records, against a scripted device.

#include "sequence_fixture.h"

#include "app/upgrade_runner.h"

namespace {

class HeadlessUpgrade : public TSequenceFixture {
protected:
    void SetUp() override { SetTable(Join({Span(0x200, 12, 0x20), Span(0xF00080, 8, 0x60)})); }
};

TEST_F(HeadlessUpgrade, RunsBothPhasesAndReportsSuccess)
{
    const TUpgradeResult result = RunUpgrade();
    EXPECT_TRUE(result.phase1Ran);
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(window.label1Text, "Programming Succesfull");
    EXPECT_FALSE(window.timer1Enabled) << "the tick disabled Timer1";
    EXPECT_EQ(WindowOps, &window) << "the window is given back";
    // Phase 0's ten pauses outlast Timer1's interval: no wait is added.
    EXPECT_EQ(clock.SleptMicros(), 10u * 300'000u + 120u * 100'000u);
    EXPECT_EQ(result.elapsedMicros, clock.SleptMicros());
}

TEST_F(HeadlessUpgrade, SilentDeviceIsReportedFromTheFailureRecord)
{
    link.answer = [](std::size_t, const TBytes&) -> std::optional<TBytes> { return std::nullopt; };
    const TUpgradeResult result = RunUpgrade();
    EXPECT_TRUE(result.phase1Ran);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(LastProgrammingFailure().step, TFailureStep::VERSION);
    EXPECT_EQ(window.label1Text, "Programming error");
}

TEST_F(HeadlessUpgrade, FastLinkDropsTheErasePauses)
{
    SetFastLink(true);
    const TUpgradeResult result = RunUpgrade();
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(clock.SleptMicros(), 10u * 300'000u);
}

}  // namespace
