// Whole upgrades on the COM path: the COM port layer over a pseudo-terminal
// to korvat-devsim. The line runs in real time (devsim times the bytes), so
// there are few runs, at 115200 baud with short service times; the
// sequence's fixed pauses still run on the virtual clock.

#include <gtest/gtest.h>

#include "fault_bench.h"
#include "stack_transports.h"

namespace {

struct TComCase {
    const char* name;
    const char* fault;
    std::vector<std::string> devsimArguments;
    bool expectSuccess;
};

// CTest lists a case by this, not by a dump of its bytes.
void PrintTo(const TComCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> FAST = {"--baud", "115200", "--erase-us", "200", "--write-us", "100"};

std::vector<std::string> Fast(std::vector<std::string> more)
{
    std::vector<std::string> all = FAST;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

class ComFaults : public ::testing::TestWithParam<TComCase> {};

TEST_P(ComFaults, EndsBoundedAndNeverClaimsAFalseSuccess)
{
    const TComCase& c = GetParam();
    const auto transport = MakeComTransport({c.devsimArguments});
    TFaultPlan plan;
    plan.config = BaseConfig(7);
    const TRunOutcome outcome = RunUpgrade(*transport, plan);
    ASSERT_TRUE(outcome.connected) << "korvat-devsim's port could not be selected";
    TRowStats stats{std::string(c.fault) + " (COM path)", "once"};
    stats.Add(outcome);
    PrintRow(stats);

    EXPECT_FALSE(outcome.hung);
    EXPECT_EQ(outcome.violationsSent, 0u);
    EXPECT_TRUE(outcome.bootloaderIntact) << outcome.mismatch;
    EXPECT_NE(outcome.successShown, outcome.errorShown);
    EXPECT_FALSE(outcome.FalseSuccess()) << outcome.mismatch;
    EXPECT_EQ(outcome.successShown, c.expectSuccess);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ComFaults,
    ::testing::Values(TComCase{"NoFault", "none", Fast({}), true},
                      TComCase{"DropBothWays", "bytes dropped, 0.2% both ways", Fast({"--drop-rate", "0.002"}), true},
                      TComCase{"UnpluggedMidRun", "device unplugged after 300 requests",
                               Fast({"--unplug-after", "300"}), false},
                      TComCase{"VersionReplyWrongLength", "version reply of 3 bytes",
                               Fast({"--version-reply-length", "3"}), false}),
    [](const ::testing::TestParamInfo<TComCase>& info) { return info.param.name; });

}  // namespace
