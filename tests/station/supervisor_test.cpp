// The station's policy on the virtual clock, with scripted workers in place
// of processes and a real attempt log (SQLite in a temporary folder): the
// settle time, the silence limit, a crash, a stop at a safe stop, a serial
// number twice, and a device unplugged and plugged in again. A whole
// station's minute runs in milliseconds.

#include "station/supervisor.h"

#include "platform/clock.h"
#include "station/worker_protocol.h"
#include "support/temp_dir.h"

#include "scripted_workers.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// What the supervisor told its front end, one line each.
class TRecordingObserver final : public TStationObserver {
public:
    void SlotFound(const TSlotStatus& slot, const TStationTarget& /*target*/) override
    {
        said.push_back("found " + slot.label);
    }
    void SlotChanged(const TSlotStatus& slot, TSlotChange change) override
    {
        switch (change) {
        case TSlotChange::STARTED:
            said.push_back("started " + slot.label + (slot.again ? " again" : "") +
                           (slot.againWhere.empty() ? "" : " (" + slot.againWhere + ")"));
            startedAt[slot.label] = NowMicros();
            break;
        case TSlotChange::PHASE: said.push_back(slot.label + " " + slot.step); break;
        case TSlotChange::PROGRESS: break;
        case TSlotChange::NOT_STARTED: said.push_back("not started " + slot.label); break;
        case TSlotChange::UNPLUGGED: said.push_back("unplugged " + slot.label); break;
        }
    }
    void AttemptFinished(const TAttemptEnd& end) override
    {
        said.push_back("ended " + end.slot.label + " " + OutcomeWord(end.outcome) +
                       (end.detail.empty() ? "" : " " + end.detail));
        records.push_back(end.record);
        refusals.push_back(end.target.refusal);
        ends.push_back(end.slot);
    }
    void Note(const std::string& text) override { said.push_back("note " + text); }

    std::vector<std::string> said;
    std::vector<TAttemptRecord> records;
    std::vector<std::string> refusals;  // each ended target's refusal (empty: none)
    std::vector<TSlotStatus> ends;
    std::map<std::string, std::uint64_t> startedAt;
};

class StationSupervisor : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(log_.Open(folder_.File("station.sqlite"), &why)) << why;
        // The tests' run times are built on these two: 2 s to settle before a start, 5 s of
        // silence before a kill. Changing either shifts what is expected at each step.
        config_.settleSeconds = 2.0;
        config_.silenceLimitSeconds = 5.0;
        config_.workerCommand = {"korvat-flash", "--expect-sha256", "ab"};
        config_.logPath = folder_.File("station.sqlite");
        config_.host = "bench";
        config_.imageSha256 = "ab";
    }

    TStationSupervisor& Make(bool once)
    {
        config_.once = once;
        // The supervisor asks for targets through the lambda, so a test plugs and unplugs devices
        // by assigning `attached_` between runs. A second Make replaces the supervisor but keeps
        // the log, the launcher and the observer with what they hold.
        supervisor_ = std::make_unique<TStationSupervisor>(
            config_, log_, [this] { return attached_; }, launcher_, observer_);
        return *supervisor_;
    }

    // Turns until done or `limit` of virtual time has passed.
    void RunFor(std::uint64_t limit)
    {
        const std::uint64_t end = NowMicros() + limit;
        // Time is checked between turns, so a run can pass `limit` by as much as its last turn
        // takes.
        while (!supervisor_->Done() && NowMicros() < end) {
            supervisor_->Turn();
        }
    }

    // Compares whole lines, so "ended A1 success" is not found in a line that has more detail
    // after it.
    bool Said(const std::string& line) const
    {
        for (const std::string& each : observer_.said) {
            if (each == line) {
                return true;
            }
        }
        return false;
    }

    // Order matters here: members are destroyed from last to first, so the supervisor goes before
    // the log, launcher and observer it was given, the log before its folder, and the scoped clock
    // before the clock it refers to.
    TVirtualClock clock_{1000 * SECOND};
    TScopedClock scopedClock_{clock_};
    TTempDir folder_{"korvat-supervisor"};
    TStationLog log_;
    TStationConfig config_;
    std::vector<TStationTarget> attached_;
    TScriptedLauncher launcher_;
    TRecordingObserver observer_;
    std::unique_ptr<TStationSupervisor> supervisor_;
};

TEST_F(StationSupervisor, OnceStartsEveryTargetAtOnceAndIsDoneWhenAllEnded)
{
    attached_ = {Target("A1", "KV1"), Target("A2", "KV2")};
    launcher_.scripts = {{"KV1", Succeeds()}, {"KV2", Succeeds(4 * SECOND)}};
    TStationSupervisor& station = Make(true);
    ASSERT_EQ(station.Begin(), 2);
    // No turn has been taken yet: a one-time run starts its targets within Begin, without the
    // settle time.
    EXPECT_EQ(station.Running(), 2);
    RunFor(60 * SECOND);
    ASSERT_TRUE(station.Done());
    EXPECT_EQ(station.Count(TOutcome::SUCCESS), 2);
    EXPECT_TRUE(station.LogComplete());
    ASSERT_EQ(launcher_.starts.size(), 2u);
    // The configured command comes first and unchanged, then the device, then the options that
    // make the worker report to the supervisor.
    EXPECT_EQ(launcher_.starts[0],
              (std::vector<std::string>{"korvat-flash", "--expect-sha256", "ab", "--serial", "KV1",
                                        "--json", "-q", "--worker-events"}));
    EXPECT_TRUE(Said("A1 program write"));
    // The log holds both, ended.
    std::vector<TAttemptRecord> rows;
    ASSERT_TRUE(log_.Query({}, &rows));
    ASSERT_EQ(rows.size(), 2u);
    for (const TAttemptRecord& row : rows) {
        EXPECT_EQ(row.result, "success");
        EXPECT_EQ(row.bytesSent, 100);
    }
}

TEST_F(StationSupervisor, ATargetIsStartedOnlyOnceItHasSettled)
{
    TStationSupervisor& station = Make(false);
    // Time passes with nothing attached, so the wait measured below starts at the plugging in and
    // not at the start of the station.
    RunFor(3 * SECOND);
    EXPECT_TRUE(observer_.said.empty());
    attached_ = {Target("A1", "KV1")};
    launcher_.scripts = {{"KV1", Succeeds()}};
    const std::uint64_t plugged = NowMicros();
    RunFor(1 * SECOND);
    EXPECT_TRUE(Said("found A1"));
    // One second is enough to find the device but only half the settle time.
    EXPECT_EQ(station.Running(), 0) << "started before the settle time";
    RunFor(2 * SECOND);
    ASSERT_EQ(observer_.startedAt.count("A1"), 1u);
    // Seen at the next scan (every 0.5 s), started 2 s after that.
    const std::uint64_t waited = observer_.startedAt["A1"] - plugged;
    EXPECT_GE(waited, 2 * SECOND);
    EXPECT_LE(waited, 2 * SECOND + STATION_SCAN_MICROS + SUPERVISOR_WAIT_MICROS);
    RunFor(10 * SECOND);
    EXPECT_TRUE(Said("ended A1 success"));
    EXPECT_FALSE(station.Done()) << "a station runs until it is stopped";
}

// A worker of a station that was killed stops at its next safe stop and
// then lets the port go: the next station waits for it instead of starting a
// worker that would find the port held.
TEST_F(StationSupervisor, ASettledTargetWhosePortIsHeldWaitsAndStartsOnceItIsFree)
{
    TStationTarget held = Target("A1", "KV1");
    held.port = "/dev/ttyUSB0";
    held.heldBy = 4711;
    attached_ = {held};
    launcher_.scripts = {{"/dev/ttyUSB0", Succeeds()}};
    TStationSupervisor& station = Make(false);
    RunFor(10 * SECOND);
    EXPECT_EQ(launcher_.starts.size(), 0u) << "started on a held port";
    const auto waits = std::count(observer_.said.begin(), observer_.said.end(),
                                  "A1 waiting for the port");
    EXPECT_EQ(waits, 1) << "said once, not every turn";
    attached_.front().heldBy = 0;
    RunFor(1 * SECOND);
    EXPECT_EQ(launcher_.starts.size(), 1u);
    RunFor(10 * SECOND);
    EXPECT_TRUE(Said("ended A1 success"));
    std::vector<TAttemptRecord> rows;
    ASSERT_TRUE(log_.Query({}, &rows));
    EXPECT_EQ(rows.size(), 1u) << "a wait is no attempt";
    // A stop while it waits: it is not started.
    attached_ = {Target("A2", "KV2")};
    attached_.front().heldBy = 4711;
    RunFor(5 * SECOND);
    station.RequestStop(130);
    EXPECT_TRUE(Said("not started A2"));
}

TEST_F(StationSupervisor, AWorkerSilentForTheLimitIsKilledAndEndsHungAlone)
{
    attached_ = {Target("A1", "KV1"), Target("A2", "KV2")};
    TWorkerScript silent;
    TProgressEvent progress;
    progress.total = 10;
    progress.address = 0x0440;
    silent.lines = {{0, FormatPhaseEvent("erase")}, {1 * SECOND, FormatProgressEvent(progress)}};
    // Talks every second, for longer than the limit.
    TWorkerScript chatty;
    // Lines at 0, 1, up to 8 s and the report at 9 s: never more than 1 s of silence, though the
    // whole run is longer than the 5 s limit.
    for (std::uint64_t at = 0; at < 9 * SECOND; at += SECOND) {
        chatty.lines.push_back({at, FormatPhaseEvent("erase")});
    }
    chatty.lines.push_back({9 * SECOND, Report(TOutcome::SUCCESS, 0)});
    chatty.endAt = 9 * SECOND;
    launcher_.scripts = {{"KV1", silent}, {"KV2", chatty}};
    TStationSupervisor& station = Make(true);
    station.Begin();
    // At 5.5 s the silent worker has been quiet for 4.5 s, since its last line came at 1 s. A
    // limit counted from the start would already have killed it.
    RunFor(5 * SECOND + 500000);
    EXPECT_EQ(station.Running(), 2) << "killed before 5 s of silence";
    RunFor(60 * SECOND);
    ASSERT_TRUE(station.Done());
    EXPECT_TRUE(Said("ended A1 hung no word from its worker for 5 s: stopped (during erase 0x000440)"));
    EXPECT_TRUE(Said("ended A2 success"));
    ASSERT_EQ(observer_.records.size(), 2u);
    // A1 comes first because it is killed soon after 6 s, while A2 talks on until 9 s.
    const TAttemptRecord& hung = observer_.records[0];
    EXPECT_EQ(hung.result, "hung");
    EXPECT_EQ(hung.failedStep, "erase");
    EXPECT_EQ(hung.failedAddress, 0x0440);
    EXPECT_EQ(hung.signal, 9);
    // Its last word at 1 s, killed on the first look after 5 s more.
    EXPECT_GT(hung.durationSeconds, 6.0);
    // Allows two waits between looks at the workers; the tiny extra amount absorbs floating-point
    // rounding.
    EXPECT_LE(hung.durationSeconds, 6.0 + 2 * SUPERVISOR_WAIT_MICROS / 1e6 + 1e-9);
}

TEST_F(StationSupervisor, AWorkerThatEndsWithoutItsReportCrashedWhereItWas)
{
    TProgressEvent progress;
    progress.address = 0x0200;
    const struct {
        const char* name;
        int exitStatus;
        int signal;
        std::vector<std::string> errorLines;
        const char* said;
    } cases[] = {
        {"signal", -1, 11, {},
         "ended A1 crashed its worker ended by signal 11 (during program write 0x000200)"},
        {"exit", 70, 0, {"korvat-flash: out of memory"},
         "ended A1 crashed its worker ended without a report (during program write 0x000200)"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        observer_.said.clear();
        TWorkerScript script;
        // The phase and the progress line give the step and address the crash is expected to name.
        // The stray line must neither count as a report nor wipe out that position.
        script.lines = {{0, FormatPhaseEvent("program write")},
                        {SECOND / 2, FormatProgressEvent(progress)},
                        {SECOND, "not JSON: a stray line"}};
        script.endAt = 2 * SECOND;
        script.exitStatus = each.exitStatus;
        script.signal = each.signal;
        // Kept out of the expected text: the detail says the worker ended without a report and
        // does not quote its error output.
        script.errorLines = each.errorLines;
        launcher_.scripts = {{"KV1", script}};
        attached_ = {Target("A1", "KV1")};
        Make(true).Begin();
        RunFor(10 * SECOND);
        EXPECT_TRUE(Said(each.said)) << observer_.said.back();
        // `records` is not cleared between cases as `said` is, so the current attempt is the last
        // one.
        EXPECT_EQ(observer_.records.back().failedAddress, 0x0200);
    }
    // One that cannot start at all.
    observer_.said.clear();
    attached_ = {Target("A1", "KV9")};
    Make(true).Begin();
    EXPECT_TRUE(Said("ended A1 crashed no worker: nothing scripted for KV9"));
    // A failed launch is an ended attempt at once: the run is done without a single turn.
    EXPECT_TRUE(supervisor_->Done());
}

// The worker's own message follows the outcome without repeating it.
TEST_F(StationSupervisor, AWorkerThatFindsNoDeviceIsNotSaidTwiceToHaveFoundNone)
{
    const struct {
        const char* name;
        std::vector<std::string> errorLines;
        const char* said;
    } cases[] = {
        {"alone", {"korvat-flash: no device found"}, "ended A1 no device"},
        {"with its reason",
         {"korvat-flash: no device found: none has the serial number KV1"},
         "ended A1 no device none has the serial number KV1"},
        {"other words", {"korvat-flash: the port is busy"},
         "ended A1 no device the port is busy"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        observer_.said.clear();
        TWorkerScript script;
        script.lines = {{0, Report(TOutcome::NO_DEVICE, 3)}};
        script.endAt = SECOND / 10;
        script.exitStatus = 3;
        script.errorLines = each.errorLines;
        launcher_.scripts = {{"KV1", script}};
        attached_ = {Target("A1", "KV1")};
        Make(true).Begin();
        RunFor(5 * SECOND);
        EXPECT_TRUE(Said(each.said)) << observer_.said.back();
    }
}

TEST_F(StationSupervisor, AStopAsksEachRunningWorkerToStopAtItsSafeStopAndStartsNothing)
{
    const TWorkerScript stops = StopsWhenAsked("program write", 0x0300);
    launcher_.scripts = {{"KV1", stops}, {"KV2", stops}, {"KV3", Succeeds()}};
    attached_ = {Target("A1", "KV1"), Target("A2", "KV2")};
    TStationSupervisor& station = Make(false);
    RunFor(4 * SECOND);
    ASSERT_EQ(station.Running(), 2);
    attached_.push_back(Target("A3", "KV3"));
    RunFor(1 * SECOND);  // found, still settling
    station.RequestStop(130);
    EXPECT_TRUE(Said("not started A3"));
    EXPECT_EQ(launcher_.workers["KV1"]->stopRequests, 1);
    EXPECT_FALSE(station.Done()) << "done before its workers stopped";
    RunFor(10 * SECOND);
    ASSERT_TRUE(station.Done());
    EXPECT_EQ(station.Count(TOutcome::INTERRUPTED), 2);
    EXPECT_EQ(launcher_.starts.size(), 2u) << "a worker started after the stop";
    EXPECT_TRUE(Said("ended A1 interrupted at program write 0x000300"));
    for (const TAttemptRecord& record : observer_.records) {
        EXPECT_EQ(record.exitStatus, 130) << "the station's status for the stop, not the worker's";
    }
}

// A stop the system ends the process soon after (a closed Windows console)
// writes each running attempt's row as interrupted at once, where its
// worker was; a report that still comes is written over it.
TEST_F(StationSupervisor, AStopThatEndsTheProcessRecordsTheInterruptionFirst)
{
    launcher_.scripts = {{"KV1", StopsWhenAsked("erase", 0x0240)}};
    attached_ = {Target("A1", "KV1")};
    TStationSupervisor& station = Make(true);
    station.Begin();
    RunFor(2 * SECOND);
    ASSERT_EQ(station.Running(), 1);
    station.RequestStop(129, true);
    std::vector<TAttemptRecord> rows;
    ASSERT_TRUE(log_.Query({}, &rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].result, "interrupted") << "before the worker has reported";
    EXPECT_EQ(rows[0].exitStatus, 129);
    EXPECT_EQ(rows[0].failedStep, "erase");
    RunFor(10 * SECOND);
    ASSERT_TRUE(station.Done());
    rows.clear();
    ASSERT_TRUE(log_.Query({}, &rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].result, "interrupted");
    EXPECT_EQ(rows[0].failedAddress, 0x0240) << "the report's own place, written over";
    EXPECT_EQ(rows[0].exitStatus, 129);

    // Without it the row says running until the report comes.
    attached_ = {Target("A1", "KV1")};
    TStationSupervisor& other = Make(true);
    other.Begin();
    RunFor(2 * SECOND);
    other.RequestStop(130);
    rows.clear();
    ASSERT_TRUE(log_.Query({}, &rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const TAttemptRecord& row) { return row.result == "running"; }),
              1);
}

TEST_F(StationSupervisor, ARefusedTargetIsLoggedAndNeverStarted)
{
    TStationTarget first = Target("A1", "KV1");
    TStationTarget second = Target("A2", "KV1");
    // The refusal is set by hand here; the supervisor is handed targets already marked and has to
    // act on the mark.
    first.refusal = "serial number KV1 is also at A2";
    second.refusal = "serial number KV1 is also at A1";
    attached_ = {first, second, Target("A3", "KV3")};
    launcher_.scripts = {{"KV3", Succeeds()}};
    TStationSupervisor& station = Make(true);
    // Refused targets count too: two refused and one started make 3.
    ASSERT_EQ(station.Begin(), 3);
    RunFor(30 * SECOND);
    EXPECT_EQ(station.Count(TOutcome::REFUSED), 2);
    EXPECT_EQ(station.Count(TOutcome::SUCCESS), 1);
    // Just the target with its own serial number got a worker, although KV1 was attached twice.
    EXPECT_EQ(launcher_.starts.size(), 1u);
    std::vector<TAttemptRecord> rows;
    ASSERT_TRUE(log_.Query({}, &rows));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].result, "refused");
    EXPECT_EQ(rows[1].result, "refused");
}

TEST_F(StationSupervisor, AnUpgradedDeviceWaitsToBeUnpluggedAndIsUpgradedAgainWhenPluggedIn)
{
    attached_ = {Target("A1", "KV1")};
    launcher_.scripts = {{"KV1", Succeeds()}};
    TStationSupervisor& station = Make(false);
    RunFor(20 * SECOND);
    EXPECT_EQ(launcher_.starts.size(), 1u) << "a device left plugged in is upgraded once";
    attached_.clear();
    // One second covers at least one scan, as those come every 0.5 s.
    RunFor(1 * SECOND);
    EXPECT_TRUE(Said("unplugged A1"));
    attached_ = {Target("A1", "KV1")};
    RunFor(20 * SECOND);
    ASSERT_EQ(launcher_.starts.size(), 2u);
    EXPECT_TRUE(Said("started A1 again")) << "the log knows it had this image";
    EXPECT_EQ(station.Count(TOutcome::SUCCESS), 2);
    // A device pulled out mid-upgrade keeps its slot until its worker ends.
    attached_.clear();
    RunFor(1 * SECOND);
    attached_ = {Target("A1", "KV1")};
    // Found within 0.5 s and started 2 s later, the worker is under way by now and has most of its
    // 3 s left.
    RunFor(3 * SECOND);
    attached_.clear();
    RunFor(SECOND);
    // At about 4 s after plugging in the worker is still busy, though its device is gone from the
    // list.
    EXPECT_EQ(station.Running(), 1);
    RunFor(10 * SECOND);
    EXPECT_EQ(station.Running(), 0);
    // The unplugging is told after the attempt's end, so a slot does not vanish under a running
    // worker.
    EXPECT_EQ(observer_.said.back(), "unplugged A1");
}

// The central record's hooks: another source of prior upgrades, asked only
// when the station's own log says no, and a call after each write.
TEST_F(StationSupervisor, APriorUpgradeElsewhereIsAskedWhenTheLogSaysNoAndEachWriteIsTold)
{
    attached_ = {Target("A1", "KV1"), Target("A2", "KV2")};
    launcher_.scripts = {{"KV1", Succeeds()}, {"KV2", Succeeds()}};
    std::vector<std::string> asked;
    config_.priorUpgrade = [&asked](const std::string& serial) -> std::optional<TPriorUpgrade> {
        asked.push_back(serial);
        if (serial != "KV1") {
            return std::nullopt;
        }
        return TPriorUpgrade{"bench-2", "pc4", "2026-12-19T10:11:12Z"};
    };
    int written = 0;
    config_.rowWritten = [&written] { ++written; };
    config_.stationName = "line-3";
    TStationSupervisor& station = Make(true);
    station.Begin();
    RunFor(60 * SECOND);
    ASSERT_EQ(station.Count(TOutcome::SUCCESS), 2);
    EXPECT_TRUE(Said("started A1 again (bench-2 on pc4 at 2026-12-19T10:11:12Z)"));
    EXPECT_TRUE(Said("started A2"));
    // KV2 again at its end: an answer may have come during the upgrade.
    EXPECT_EQ(asked, (std::vector<std::string>{"KV1", "KV2", "KV2"}));
    // Each: its start, its two steps and its end.
    EXPECT_EQ(written, 8);
    std::vector<TAttemptRecord> rows;
    ASSERT_TRUE(log_.Query({}, &rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].stationName, "line-3");
    EXPECT_EQ(rows[0].uuid.size(), 36u);
    EXPECT_EQ(log_.CountWaiting(), 2) << "nothing confirmed them";

    // Now the station's own log knows KV2: the other source is not asked
    // and the mark says no where. Without a name the rows carry the host.
    asked.clear();
    config_.stationName.clear();
    TStationSupervisor& again = Make(true);
    again.Begin();
    RunFor(60 * SECOND);
    EXPECT_TRUE(Said("started A2 again"));
    EXPECT_TRUE(asked.empty());
    ASSERT_TRUE(log_.Query({}, &rows));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3].stationName, "bench");
}

// A serial number's success with `release` in the station's own log.
void LogSuccess(TStationLog& log, const std::string& serial, const std::string& release)
{
    TAttemptRecord earlier;
    earlier.startedUtc = "2026-12-01T10:00:00Z";
    earlier.endedUtc = earlier.startedUtc;
    earlier.serial = serial;
    earlier.result = "success";
    earlier.imageRelease = release;
    ASSERT_TRUE(log.Begin(&earlier));
}

// No device is quietly given an older release than its records show: a
// signed image older than a serial's newest is refused, and written with
// allowDowngrade, its row naming the newer one. An unsigned image (no key)
// is not held to the rule.
TEST_F(StationSupervisor, AnOlderSignedReleaseIsRefusedUnlessDowngradesAreAllowed)
{
    LogSuccess(log_, "KV1", "korvat-firmware 1V10");
    LogSuccess(log_, "KV2", "korvat-firmware 1V03");
    attached_ = {Target("A1", "KV1"), Target("A2", "KV2")};
    launcher_.scripts = {{"KV1", Succeeds()}, {"KV2", Succeeds()}};
    config_.imageRelease = {"korvat-firmware 1V04", "0123456789ABCDEF"};
    const struct {
        const char* name;
        bool allowDowngrade;
        const char* keyId;
        TOutcome kv1;
        const char* downgradedFrom;
    } cases[] = {
        {"refused", false, "0123456789ABCDEF", TOutcome::REFUSED, ""},
        {"allowed", true, "0123456789ABCDEF", TOutcome::SUCCESS, "korvat-firmware 1V10"},
        {"unsigned", false, "", TOutcome::SUCCESS, ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        config_.allowDowngrade = each.allowDowngrade;
        config_.imageRelease.keyId = each.keyId;
        observer_.records.clear();
        observer_.refusals.clear();
        launcher_.starts.clear();
        TStationSupervisor& station = Make(true);
        station.Begin();
        RunFor(60 * SECOND);
        ASSERT_TRUE(station.Done());
        EXPECT_EQ(station.Count(TOutcome::SUCCESS), each.kv1 == TOutcome::SUCCESS ? 2 : 1);
        EXPECT_EQ(launcher_.starts.size(), each.kv1 == TOutcome::SUCCESS ? 2u : 1u)
            << "a refused device is never started";
        ASSERT_EQ(observer_.records.size(), 2u);
        for (std::size_t i = 0; i < observer_.records.size(); ++i) {
            const TAttemptRecord& row = observer_.records[i];
            EXPECT_EQ(row.imageRelease, "korvat-firmware 1V04");
            EXPECT_EQ(row.imageKeyId, each.keyId);
            if (row.serial == "KV1") {
                EXPECT_EQ(row.result, OutcomeWord(each.kv1));
                EXPECT_EQ(row.downgradedFrom, each.downgradedFrom);
                EXPECT_EQ(observer_.refusals[i],
                          each.kv1 == TOutcome::REFUSED
                              ? "it had korvat-firmware 1V10, newer than this image's "
                                "korvat-firmware 1V04; --allow-downgrade writes the older one"
                              : "");
            } else {
                EXPECT_EQ(row.result, "success") << "KV2 had an older release";
                EXPECT_EQ(row.downgradedFrom, "");
            }
        }
    }
    // The journal holds what the records said: a refused row, then the allowed one.
    std::vector<TAttemptRecord> rows;
    ASSERT_TRUE(log_.Query({"KV1", "", "", 0}, &rows));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].result, "refused");
    EXPECT_EQ(rows[2].downgradedFrom, "korvat-firmware 1V10");
}

// The central record's word on a serial's releases counts as the log's
// does; a slot waits for it (never the supervisor), and goes on the log's
// word alone once it has waited long enough.
TEST_F(StationSupervisor, TheCentralRecordsReleasesAreWaitedForBeforeASignedStart)
{
    attached_ = {Target("A1", "KV1"), Target("A2", "KV2")};
    launcher_.scripts = {{"KV1", Succeeds()}, {"KV2", Succeeds()}};
    config_.imageRelease = {"korvat-firmware 1V04", "0123456789ABCDEF"};
    int asked = 0;
    config_.centralReleases =
        [&asked](const std::string& serial) -> std::optional<std::vector<std::string>> {
        // KV1's answer comes at the third question; KV2's never.
        if (serial != "KV1" || ++asked < 3) {
            return std::nullopt;
        }
        return std::vector<std::string>{"korvat-firmware 1V10"};
    };
    Make(false);
    RunFor(5 * SECOND);
    EXPECT_TRUE(Said("A1 asking the central record"));
    EXPECT_TRUE(Said("ended A1 refused"));
    EXPECT_TRUE(launcher_.starts.empty()) << "KV2 still waits for its answer";
    EXPECT_TRUE(Said("A2 asking the central record"));
    RunFor(10 * SECOND);
    EXPECT_TRUE(Said("note the central record did not say which releases KV2 had; the station "
                     "log's word decides"));
    ASSERT_EQ(launcher_.starts.size(), 1u);
    EXPECT_TRUE(Said("started A2"));
}

// The other source's answer may come while the device is upgraded (its
// question goes when the station first sees the device): the end says
// where, though the start could not.
TEST_F(StationSupervisor, APriorUpgradeAnsweredDuringTheAttemptMarksItsEnd)
{
    attached_ = {Target("A1", "KV1")};
    launcher_.scripts = {{"KV1", Succeeds()}};
    std::vector<std::string> asked;
    config_.priorUpgrade = [&asked](const std::string& serial) -> std::optional<TPriorUpgrade> {
        asked.push_back(serial);
        if (asked.size() < 3) {
            return std::nullopt;  // under way
        }
        return TPriorUpgrade{"bench-2", "pc4", "2026-12-19T10:11:12Z"};
    };
    TStationSupervisor& station = Make(false);
    RunFor(10 * SECOND);
    station.RequestStop(130, false);
    RunFor(10 * SECOND);
    ASSERT_EQ(station.Count(TOutcome::SUCCESS), 1);
    EXPECT_EQ(asked, (std::vector<std::string>{"KV1", "KV1", "KV1"})) << "seen, started, ended";
    EXPECT_TRUE(Said("started A1"));
    EXPECT_TRUE(Said("ended A1 success"));
    ASSERT_FALSE(observer_.ends.empty());
    EXPECT_TRUE(observer_.ends.back().again);
    EXPECT_EQ(observer_.ends.back().againWhere, "bench-2 on pc4 at 2026-12-19T10:11:12Z");
}

// Its table gone behind its back: every write fails from then on.
void BreakLog(const std::string& path)
{
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "DROP TABLE attempts", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
}

// Nothing is upgraded without a record: a start the log does not take (a
// full disk) keeps the device from starting, and the run is incomplete.
TEST_F(StationSupervisor, AStartTheLogDoesNotTakeKeepsTheDeviceFromStarting)
{
    attached_ = {Target("A1", "KV1")};
    launcher_.scripts = {{"KV1", Succeeds(4 * SECOND)}};
    BreakLog(config_.logPath);
    TStationSupervisor& station = Make(true);
    station.Begin();
    RunFor(10 * SECOND);
    EXPECT_TRUE(station.Done());
    EXPECT_FALSE(station.LogComplete());
    EXPECT_TRUE(launcher_.starts.empty()) << "a device was started without its record";
    EXPECT_EQ(station.Count(TOutcome::REFUSED), 1);
    ASSERT_GE(observer_.said.size(), 3u);
    EXPECT_EQ(observer_.said[1].rfind("note the station log " + config_.logPath +
                                          " could not be written: ",
                                      0),
              0u)
        << observer_.said[1];
    EXPECT_EQ(observer_.said[2].rfind("ended A1 refused", 0), 0u) << observer_.said[2];
    ASSERT_EQ(observer_.records.size(), 1u);
    EXPECT_EQ(observer_.records[0].result, "refused");
}

TEST_F(StationSupervisor, AnEndTheLogDoesNotTakeLeavesTheUpgradeAsItWent)
{
    attached_ = {Target("A1", "KV1")};
    launcher_.scripts = {{"KV1", Succeeds(4 * SECOND)}};
    TStationSupervisor& running = Make(false);
    RunFor(3 * SECOND);
    ASSERT_EQ(running.Running(), 1);
    BreakLog(config_.logPath);
    RunFor(10 * SECOND);
    EXPECT_FALSE(running.LogComplete());
    EXPECT_EQ(running.Count(TOutcome::SUCCESS), 1) << "the device's outcome does not change";
    EXPECT_TRUE(Said("ended A1 success"));
}

}  // namespace
