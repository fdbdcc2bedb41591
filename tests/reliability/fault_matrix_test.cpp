// Full upgrades of the embedded image under seeded faults, through the whole
// stack on USB: the programming sequence, the commands, the frame layer, the
// buffered USB byte link, CFTDI and the simulated libftd2xx.so with the
// Korvat device behind it, all on the virtual clock. Each row runs
// several seeds, prints its line of the results table and fails on any hang,
// any erase or write below 0x200, a run that shows neither outcome, or a
// false success (except in rows that demonstrate a known defect or the
// host's dependence on the device, which report their false successes;
// known_defect_test.cpp pins each down).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fault_bench.h"
#include "stack_transports.h"

namespace {

using TPlanMaker = std::function<TFaultPlan(int run)>;

struct TRowCase {
    const char* name;  // test name
    const char* fault; // table text
    const char* rate;
    int runs;
    TPlanMaker plan;
    const char* knownDefect = nullptr;  // why false successes are expected here
};

// CTest lists a case by this, not by a dump of its bytes.
void PrintTo(const TRowCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint64_t MS = 1000;

// Why some rows expect false successes, by the names the results table uses
// (see known_defect_test.cpp): a 0x00 lost, inserted or turned into an escape
// passes the sum checksum, which only the device's silence about the
// malformed request makes the host notice.
constexpr const char* MALFORMED_ACKNOWLEDGED = "device acknowledges malformed requests";

enum class TLineFault { DROP, CORRUPT, INSERT };

TPlanMaker LineFaultPlan(TLineFault kind, bool toDevice, double rate, bool acknowledgeMalformed)
{
    return [=](int run) {
        TFaultPlan plan;
        plan.seed = 1000 + static_cast<std::uint64_t>(run);
        plan.config = BaseConfig(plan.seed);
        plan.config.acknowledgeMalformed = acknowledgeMalformed;
        ksim::LineFaults& line = toDevice ? plan.config.faults.toDevice : plan.config.faults.toHost;
        (kind == TLineFault::DROP ? line.dropRate : kind == TLineFault::CORRUPT ? line.corruptRate : line.insertRate) =
            rate;
        return plan;
    };
}

// A hook applied once, at the start of frame `frame`.
TPlanMaker AtFrame(std::size_t frame, std::function<void(TFrameContext&)> action)
{
    return [=](int run) {
        TFaultPlan plan;
        plan.seed = 2000 + static_cast<std::uint64_t>(run);
        plan.config = BaseConfig(plan.seed);
        plan.onFrame = [=](TFrameContext& c) {
            if (c.frameIndex == frame) {
                action(c);
            }
        };
        return plan;
    };
}

// One single event per run, at a different point of the upgrade each run:
// the version request, erases (first, middle, last), program writes (first,
// early, middle), EEPROM writes (first, middle) and the final command. A
// fault-free upgrade of the embedded image sends 928 frames: 10 enter texts,
// the version request, 120 erases, 780 program writes, 16 EEPROM writes
// and the final command (frame 927).
constexpr std::size_t LAST_ERASE_FRAME = FIRST_WRITE_FRAME - 1;
constexpr std::size_t FIRST_EEPROM_FRAME = 911;
constexpr std::size_t FINAL_FRAME = 927;
constexpr std::size_t EVENT_FRAMES[] = {VERSION_FRAME,          FIRST_ERASE_FRAME,       FIRST_ERASE_FRAME + 60,
                                        LAST_ERASE_FRAME,       FIRST_WRITE_FRAME,       FIRST_WRITE_FRAME + 5,
                                        FIRST_WRITE_FRAME + 400, FIRST_EEPROM_FRAME,     FIRST_EEPROM_FRAME + 9,
                                        FINAL_FRAME};
constexpr int EVENT_RUNS = sizeof EVENT_FRAMES / sizeof EVENT_FRAMES[0];

// Seeds per row of random faults.
constexpr int RATE_RUNS = 50;

TPlanMaker SingleEvent(std::function<void(TFrameContext&)> action)
{
    return [=](int run) { return AtFrame(EVENT_FRAMES[run], action)(run); };
}

// A per-frame chance of `action`.
TPlanMaker PerFrame(double rate, std::function<void(TFrameContext&)> action)
{
    return [=](int run) {
        TFaultPlan plan;
        plan.seed = 3000 + static_cast<std::uint64_t>(run);
        plan.config = BaseConfig(plan.seed);
        plan.onFrame = [=](TFrameContext& c) {
            if (std::uniform_real_distribution<double>(0.0, 1.0)(c.random) < rate) {
                action(c);
            }
        };
        return plan;
    };
}

void DelayReply(TFrameContext& c, std::uint64_t micros)
{
    c.device->Faults().delayNextReplyMicros = micros;
}

// The reply to the request at one of EVENT_FRAMES delayed by `micros`, and
// the request after its retry (two frames on) lost whole.
TPlanMaker LateThenLost(std::uint64_t micros)
{
    return [=](int run) {
        TFaultPlan plan;
        plan.seed = 4000 + static_cast<std::uint64_t>(run);
        plan.config = BaseConfig(plan.seed);
        const std::size_t frame = EVENT_FRAMES[run];
        plan.onFrame = [=](TFrameContext& c) {
            if (c.frameIndex == frame) {
                DelayReply(c, micros);
            }
            c.dropThisFrame = c.frameIndex == frame + 2;
        };
        return plan;
    };
}

std::vector<TRowCase> Rows()
{
    std::vector<TRowCase> rows;
    rows.push_back({"NoFault", "none", "-", 3, [](int run) {
                        TFaultPlan plan;
                        plan.config = BaseConfig(static_cast<std::uint64_t>(run));
                        return plan;
                    }});

    struct {
        const char* name;
        const char* fault;
        TLineFault kind;
        bool toDevice;
        const char* knownDefect;
    } lineFaults[] = {
        // A lost or extra 0x00 leaves the sum checksum intact and the request
        // one byte off; the device ignores it, so the host tries again.
        {"DropToDevice", "bytes dropped, host to device", TLineFault::DROP, true, nullptr},
        {"DropToHost", "bytes dropped, device to host", TLineFault::DROP, false, nullptr},
        // A 0x00 corrupted into the escape byte vanishes with the sum intact.
        {"CorruptToDevice", "bytes corrupted, host to device", TLineFault::CORRUPT, true, nullptr},
        {"CorruptToHost", "bytes corrupted, device to host", TLineFault::CORRUPT, false, nullptr},
        {"InsertToDevice", "noise inserted, host to device", TLineFault::INSERT, true, nullptr},
        {"InsertToHost", "noise inserted, device to host", TLineFault::INSERT, false, nullptr},
        // The same faults toward a device that answers the malformed request:
        // the host reads no status, so the request counts as done.
        {"MalformedAcknowledged_DropToDevice", "bytes dropped, host to device", TLineFault::DROP, true,
         MALFORMED_ACKNOWLEDGED},
        {"MalformedAcknowledged_CorruptToDevice", "bytes corrupted, host to device", TLineFault::CORRUPT, true,
         MALFORMED_ACKNOWLEDGED},
        {"MalformedAcknowledged_InsertToDevice", "noise inserted, host to device", TLineFault::INSERT, true,
         MALFORMED_ACKNOWLEDGED},
    };
    struct {
        const char* suffix;
        const char* text;
        double rate;
    } rates[] = {{"_0_1pc", "0.1% of bytes", 0.001}, {"_1pc", "1% of bytes", 0.01}, {"_5pc", "5% of bytes", 0.05}};
    static std::vector<std::string> names;  // the cases keep pointers into it
    names.reserve(64);
    for (const auto& f : lineFaults) {
        for (const auto& r : rates) {
            names.push_back(std::string(f.name) + r.suffix);
            rows.push_back({names.back().c_str(), f.fault, r.text, RATE_RUNS,
                            LineFaultPlan(f.kind, f.toDevice, r.rate, f.knownDefect == MALFORMED_ACKNOWLEDGED),
                            f.knownDefect});
        }
    }

    rows.push_back({"ReplyDelayedPastWait", "a reply delayed 200 ms (past the 150 ms wait)", "once", EVENT_RUNS,
                    SingleEvent([](TFrameContext& c) { DelayReply(c, 200 * MS); })});
    rows.push_back({"ReplyDelayedPastAllAttempts", "a reply delayed 1 s (past all four attempts)", "once",
                    EVENT_RUNS, SingleEvent([](TFrameContext& c) { DelayReply(c, 1000 * MS); })});
    rows.push_back({"LateReplies_1pc", "replies delayed 200 ms", "1% of requests", RATE_RUNS,
                    PerFrame(0.01, [](TFrameContext& c) { DelayReply(c, 200 * MS); })});
    rows.push_back({"LateReplies_5pc", "replies delayed 200 ms", "5% of requests", RATE_RUNS,
                    PerFrame(0.05, [](TFrameContext& c) { DelayReply(c, 200 * MS); })});
    rows.push_back({"RepliesWithheldThree", "the next 3 replies withheld", "once", EVENT_RUNS,
                    SingleEvent([](TFrameContext& c) { c.device->Faults().withholdNextReplies = 3; })});
    rows.push_back({"RepliesWithheldFour", "the next 4 replies withheld", "once", EVENT_RUNS,
                    SingleEvent([](TFrameContext& c) { c.device->Faults().withholdNextReplies = 4; })});
    rows.push_back({"RepliesWithheldTwoSeconds", "replies withheld for 2 s", "once", EVENT_RUNS,
                    SingleEvent([](TFrameContext& c) { c.device->Faults().withholdUntilMicros = c.nowMicros + 2000 * MS; })});
    rows.push_back({"RequestsLost_1pc", "request frames lost whole", "1% of requests", RATE_RUNS,
                    PerFrame(0.01, [](TFrameContext& c) { c.dropThisFrame = true; })});
    rows.push_back({"RequestsLost_5pc", "request frames lost whole", "5% of requests", RATE_RUNS,
                    PerFrame(0.05, [](TFrameContext& c) { c.dropThisFrame = true; })});
    // A late reply once left a stale reply that the next request took as its
    // own, so a lost request went unseen; a retry now starts on a quiet line.
    struct {
        const char* name;
        const char* rate;
        double each;
    } lateAndLost[] = {{"LateRepliesAndLostRequests_0_1pc", "0.1% + 0.1% of requests", 0.001},
                       {"LateRepliesAndLostRequests_1pc", "1% + 1% of requests", 0.01},
                       {"LateRepliesAndLostRequests_5pc", "5% + 5% of requests", 0.05}};
    for (const auto& r : lateAndLost) {
        rows.push_back({r.name, "replies delayed 200 ms and request frames lost", r.rate, RATE_RUNS,
                        PerFrame(2 * r.each, [](TFrameContext& c) {
                            if (c.random() % 2 == 0) {
                                DelayReply(c, 200 * MS);
                            } else {
                                c.dropThisFrame = true;
                            }
                        })});
    }
    // One late reply, timed against the drain that follows its failed
    // attempt, and the request after its retry lost: 250 ms lands in the
    // drain's first wait; 400 ms lands after a drain that found the line
    // quiet, in the retry's own receive.
    rows.push_back({"LateReplyDuringTheDrain", "a reply delayed 250 ms (during the drain), the next request lost",
                    "once", EVENT_RUNS, LateThenLost(250 * MS)});
    rows.push_back({"LateReplyAfterTheDrain", "a reply delayed 400 ms (after the drain), the next request lost",
                    "once", EVENT_RUNS, LateThenLost(400 * MS)});
    rows.push_back({"Unplugged", "device unplugged mid-run", "once", EVENT_RUNS,
                    SingleEvent([](TFrameContext& c) { c.device->Unplug(); })});
    rows.push_back({"NoiseForOneSecond", "noise toward the host for 1 s", "once", EVENT_RUNS,
                    SingleEvent([](TFrameContext& c) {
                        c.device->Faults().noiseToHost = true;
                        c.device->Faults().noiseFromMicros = c.nowMicros;
                        c.device->Faults().noiseUntilMicros = c.nowMicros + 1000 * MS;
                    })});
    rows.push_back({"LineNeverQuiet", "a line that never goes quiet", "once", EVENT_RUNS,
                    SingleEvent([](TFrameContext& c) {
                        c.device->Faults().noiseToHost = true;
                        c.device->Faults().noiseFromMicros = c.nowMicros;
                    })});
    rows.push_back({"VersionReplyWrongLength", "version reply of 0, 3, 5 or 8 bytes", "every run", 4, [](int run) {
                        TFaultPlan plan;
                        plan.config = BaseConfig(static_cast<std::uint64_t>(run));
                        plan.config.faults.versionReplyLength = std::vector<int>{0, 3, 5, 8}[static_cast<std::size_t>(run)];
                        return plan;
                    }});
    return rows;
}

class FaultMatrix : public ::testing::TestWithParam<TRowCase> {};

TEST_P(FaultMatrix, EndsBoundedAndNeverClaimsAFalseSuccess)
{
    const TRowCase& row = GetParam();
    const auto transport = MakeD2xxTransport();
    ASSERT_NE(transport, nullptr) << "LD_LIBRARY_PATH lacks the simulated libftd2xx.so";
    TRowStats stats{row.knownDefect == nullptr ? row.fault : std::string(row.fault) + " (" + row.knownDefect + ")",
                    row.rate};
    for (int run = 0; run < row.runs; ++run) {
        const TFaultPlan plan = row.plan(run);
        const TRunOutcome outcome = RunUpgrade(*transport, plan);
        stats.Add(outcome);
        SCOPED_TRACE("run " + std::to_string(run) + ", seed " + std::to_string(plan.seed));
        ASSERT_TRUE(outcome.connected);
        EXPECT_FALSE(outcome.hung) << outcome.operations << " operations, " << outcome.virtualMicros << " us";
        EXPECT_EQ(outcome.violations, 0u);
        EXPECT_EQ(outcome.violationsSent, 0u);
        EXPECT_TRUE(outcome.bootloaderIntact);
        EXPECT_NE(outcome.successShown, outcome.errorShown) << "exactly one outcome is shown";
        if (row.knownDefect == nullptr) {
            EXPECT_FALSE(outcome.FalseSuccess()) << outcome.mismatch;
        }
    }
    PrintRow(stats);
    RecordProperty("false_successes", stats.falseSuccesses);
    if (std::string(row.name) == "NoFault") {
        EXPECT_EQ(stats.successes, stats.runs);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<TRowCase>& info) { return info.param.name; });

}  // namespace
