// A station session at its own seam, on the virtual clock with scripted
// workers and a real log in a temporary folder: what keeps it from opening
// (each a problem, with no device touched and no worker started), a run of
// every target with the image's command, a stop request, and the rules by
// which its summary says how it went.

#include "station/station_session.h"

#include "image/image_digest.h"
#include "platform/clock.h"
#include "platform/simulated_library.h"
#include "support/temp_dir.h"

#include "scripted_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// What the session told its front end, one line each.
class TRecordingSessionObserver final : public TStationSessionObserver {
public:
    // Stays empty until the session says it is open, which lets a test tell a session that never
    // got that far from one that did.
    void Opened(const TStationOpened& value) override { opened = value; }
    void CentralStarted(const std::optional<TProblem>& /*unreachable*/) override
    {
        said.push_back("central");
    }
    void NoTargets() override { said.push_back("no targets"); }
    void Stopping(int reason, int running) override
    {
        // The reason comes first, then the number still running: "stopping 2 1" is a stop for
        // reason 2 with one upgrade under way.
        said.push_back("stopping " + std::to_string(reason) + " " + std::to_string(running));
    }
    void Turned() override
    {
        // Counted before the hook runs, so the hook sees the number of the present turn. A test
        // that sets no hook leaves it empty, and an empty std::function must not be called.
        ++turns;
        if (onTurn) {
            onTurn();
        }
    }
    void SlotFound(const TSlotStatus& slot, const TStationTarget& /*target*/) override
    {
        said.push_back("found " + slot.label);
    }
    // Left out of `said`, so tests that compare the whole list do not depend on each step of a
    // slot.
    void SlotChanged(const TSlotStatus& /*slot*/, TSlotChange /*change*/) override {}
    void AttemptFinished(const TAttemptEnd& end) override
    {
        said.push_back("ended " + end.slot.label + " " + OutcomeWord(end.outcome));
        records.push_back(end.record);
    }
    void Note(const std::string& text) override { said.push_back("note " + text); }

    std::optional<TStationOpened> opened;
    std::vector<std::string> said;
    std::vector<TAttemptRecord> records;
    int turns = 0;
    std::function<void()> onTurn;
};

// A file of the test's folder with `text` in it; its path.
std::string WriteFile(const TTempDir& folder, const std::string& name, const std::string& text)
{
    const std::string path = folder.File(name);
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // the path is returned.
    std::ofstream(path) << text;
    return path;
}

// Members are built in the order they are declared and destroyed in reverse. The session comes
// last, so it goes first, while the observer, the launcher and the clock it was made with still
// exist. Keep it below them.
class StationSession : public ::testing::Test {
protected:
    StationSession()
    {
        request_.logPath = folder_.File("station.sqlite");
        request_.settleSeconds = 2.0;
        request_.silenceLimitSeconds = 5.0;
        // Gives a status that can be worked out from the reason: 2 becomes 130.
        request_.stoppedExitStatus = [](int reason) { return 128 + reason; };
    }

    TStationSession& Make()
    {
        // Takes the place of any session made before, so a reference returned by an earlier call
        // is no longer valid. The listing function reads `attached_` when it is called, not when
        // the session is made.
        session_ = std::make_unique<TStationSession>(
            request_, observer_, launcher_,
            [this](const std::map<std::string, std::string>& labels) {
                // Kept so that a test can see which labels reached the listing, by place.
                listedLabels_ = labels;
                return attached_;
            });
        return *session_;
    }

    TVirtualClock clock_{1000 * SECOND};
    // Must follow `clock_`, which it is given: the clock is then built before it and destroyed
    // after it. The scripted workers time their lines by the current clock, so no test waits in
    // real time.
    TScopedClock scopedClock_{clock_};
    TTempDir folder_{"korvat-session"};
    TStationRequest request_;
    std::vector<TStationTarget> attached_;
    std::map<std::string, std::string> listedLabels_;
    TScriptedLauncher launcher_;
    TRecordingSessionObserver observer_;
    std::unique_ptr<TStationSession> session_;
};

TEST_F(StationSession, WhatKeepsItFromOpeningIsAProblemAndNothingIsUpgraded)
{
    // One way to keep the session from opening: `set` spoils a request that is otherwise in order,
    // and the problem must carry `fault`.
    struct TCase {
        const char* name;
        std::function<void(const TTempDir&, TStationRequest&)> set;
        TStationFault fault;
        const char* whyStarts;  // the cause, as far as it is the session's own
    };
    std::vector<TCase> cases = {
        {"an image other than the one expected",
         [](const TTempDir&, TStationRequest& r) { r.expectSha256 = std::string(64, '0'); },
         TStationFault::IMAGE_DIGEST, ""},
        {"a slots file with a line that is no label",
         [](const TTempDir& folder, TStationRequest& r) {
             r.slotsFile = WriteFile(folder, "slots.txt", "A1 = loc A1\nnot a label\n");
         },
         TStationFault::SLOTS, ""},
        {"no place for the log", [](const TTempDir&, TStationRequest& r) { r.logPath.clear(); },
         TStationFault::NO_LOG_PATH, "no state folder"},
        {"a log under a file, not a folder",
         [](const TTempDir& folder, TStationRequest& r) {
             // The parent of this log path is a plain file, so no folder can be made there and the
             // log cannot be opened.
             r.logPath = WriteFile(folder, "plain-file", "") + "/station.sqlite";
         },
         TStationFault::LOG_OPEN, ""},
    };
    // A link to a file that is not there: opening would make the file where
    // it points. Windows lets only some users make links: there it goes.
    const std::string link = folder_.File("link.sqlite");
    const std::string linked = folder_.File("elsewhere.sqlite");
    std::error_code linkError;
    // With an error code passed in, a failure to make the link does not throw; the case is then
    // simply not added.
    std::filesystem::create_symlink(linked, link, linkError);
    if (!linkError) {
        // The cause must start with the path of the link itself, not of the file it points to.
        // `whyStarts` only points into `link`, so that string has to outlive the cases.
        cases.push_back({"a log through a link to nothing",
                         [link](const TTempDir&, TStationRequest& r) { r.logPath = link; },
                         TStationFault::LOG_OPEN, link.c_str()});
    }
    for (const TCase& each : cases) {
        SCOPED_TRACE(each.name);
        // Each case starts from a fresh request, or the fault set by the one before would still be
        // in it. The log path is filled in before `set` runs, since one case clears it and others
        // replace it.
        request_ = {};
        request_.logPath = folder_.File("station.sqlite");
        each.set(folder_, request_);
        // A device is attached and has a script ready, so an empty list of starts below is not for
        // want of something to start.
        attached_ = {Target("A1", "KV1")};
        launcher_.scripts = {{"KV1", Succeeds()}};
        TStationSession& session = Make();
        const TDone opened = session.Open();
        // The problem is read in the lines that follow, so a session that did open has to end the
        // test here.
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.Problem().kind, static_cast<int>(each.fault));
        EXPECT_FALSE(opened.Problem().what.empty());
        // rfind from position 0 can only match at the very start, so this asks whether the cause
        // begins with `whyStarts`. An empty `whyStarts` matches any cause.
        EXPECT_EQ(opened.Problem().why.rfind(each.whyStarts, 0), 0u) << opened.Problem().why;
        EXPECT_FALSE(observer_.opened) << "said ready after a problem";
        EXPECT_TRUE(launcher_.starts.empty());
        EXPECT_FALSE(session.Summary().logComplete) << "no log was opened";
        EXPECT_EQ(session.Summary().Devices(), 0);
    }
    // The refusals before the log left none behind.
    EXPECT_FALSE(std::filesystem::exists(folder_.File("station.sqlite")));
    // Opening a database through a dangling link would create the target, so a refusal that came
    // too late would show here.
    EXPECT_FALSE(std::filesystem::exists(linked)) << "made through the link";
}

TEST_F(StationSession, ADigestMismatchNamesBothDigests)
{
    request_.expectSha256 = std::string(64, '0');
    const TDone opened = Make().Open();
    ASSERT_FALSE(opened);
    // Only the digests are looked for, so the wording around them is free to change.
    EXPECT_NE(opened.Problem().what.find(ImageDigest(false).sha256), std::string::npos);
    EXPECT_NE(opened.Problem().what.find(request_.expectSha256), std::string::npos);
}

TEST_F(StationSession, OnceUpgradesEveryTargetWithTheImagesCommandAndSummarises)
{
    request_.once = true;
    request_.simulate = true;
    request_.fast = true;
    // The digest of the image itself, so the check is made and passes, and the value can be
    // followed into the worker's command below.
    request_.expectSha256 = ImageDigest(false).sha256;
    request_.slotsFile = WriteFile(folder_, "slots.txt", "bench-1 = loc A1\n");
    attached_ = {Target("A1", "KV1"), Target("A2", "KV2")};
    // The scripts last 3 and 4 seconds, so the second worker still has work to do when the first
    // is done.
    launcher_.scripts = {{"KV1", Succeeds()}, {"KV2", Succeeds(4 * SECOND)}};
    TStationSession& session = Make();
    ASSERT_TRUE(session.Open());
    ASSERT_TRUE(observer_.opened);
    EXPECT_EQ(observer_.opened->imageSha256, request_.expectSha256);
    EXPECT_EQ(observer_.opened->logPath, request_.logPath);
    EXPECT_EQ(observer_.opened->cutOff, 0);
    EXPECT_EQ(session.Config().imageSha256, request_.expectSha256);

    TStopToken stop;
    const TStationSummary summary = session.Run(stop);
    EXPECT_EQ(summary.End(), TStationEnd::DONE);
    EXPECT_EQ(summary.Devices(), 2);
    EXPECT_EQ(summary.Count(TOutcome::SUCCESS), 2);
    EXPECT_TRUE(summary.logComplete);
    EXPECT_FALSE(summary.central) << "no central record was asked for";
    EXPECT_GT(observer_.turns, 0);
    // The file says "bench-1 = loc A1", and the listing gets it turned round: place to label. "loc
    // A1" is the place that Target gives A1; A2 has no line in the file and so no entry here.
    EXPECT_EQ(listedLabels_, (std::map<std::string, std::string>{{"loc A1", "bench-1"}}));
    ASSERT_EQ(launcher_.starts.size(), 2u);
    // The worker loads the image anew, so it checks the digest again.
    EXPECT_EQ(launcher_.starts[0],
              (std::vector<std::string>{ExecutablePath(), "--simulate", "--fast",
                                        "--expect-sha256", request_.expectSha256, "--serial",
                                        "KV1", "--json", "-q", "--worker-events"}));
}

// A worker loads its image anew, so it checks the files' signatures again,
// with the same signature files and keys.
TEST_F(StationSession, TheWorkersAreGivenTheSignaturesAndKeys)
{
    request_.signatureFiles = {"release.hex.sig"};
    // Two keys, to show that each gets its own --trusted-key and that their order is kept.
    request_.trustedKeys = {"release.pub", "RWQ..."};
    TStationSession& session = Make();
    ASSERT_TRUE(session.Open());
    const std::vector<std::string>& command = session.Config().workerCommand;
    const std::vector<std::string> expected = {"--signature",   "release.hex.sig",
                                               "--trusted-key", "release.pub",
                                               "--trusted-key", "RWQ..."};
    // Looks for the six arguments as one unbroken run, wherever it stands in the command. An
    // option parted from its value would not match.
    EXPECT_NE(std::search(command.begin(), command.end(), expected.begin(), expected.end()),
              command.end());
}

TEST_F(StationSession, OnceWithNoTargetSaysSoAndEndsAtOnce)
{
    request_.once = true;
    TStationSession& session = Make();
    ASSERT_TRUE(session.Open());
    TStopToken stop;
    const TStationSummary summary = session.Run(stop);
    EXPECT_EQ(summary.End(), TStationEnd::NO_TARGETS);
    // The whole list is compared, so anything else the session had said would fail the test too.
    EXPECT_EQ(observer_.said, (std::vector<std::string>{"no targets"}));
    EXPECT_EQ(observer_.turns, 0);
}

TEST_F(StationSession, AStopRequestStopsTheRunningUpgradesWithTheFrontEndsStatus)
{
    // This script has no end of its own, so the upgrade can finish only by being stopped.
    launcher_.scripts = {{"KV1", StopsWhenAsked("program write", 0x0300)}};
    attached_ = {Target("A1", "KV1")};
    TStopToken stop;
    // Stopped once its worker has run a while: the token is looked at
    // before the next turn.
    observer_.onTurn = [this, &stop] {
        // Both conditions are needed: turns also pass before a worker is started, and a stop at
        // that point would leave no upgrade to interrupt. The turn count then gives the worker
        // time to run.
        if (!launcher_.starts.empty() && observer_.turns > 40) {
            stop.Request(2);
        }
    };
    TStationSession& session = Make();
    ASSERT_TRUE(session.Open());
    const TStationSummary summary = session.Run(stop);
    EXPECT_EQ(summary.End(), TStationEnd::STOPPED);
    EXPECT_EQ(summary.stopReason, 2);
    // Exactly one such line: the stop is announced once, although turns go on while the worker
    // takes a second to report.
    EXPECT_EQ(std::count(observer_.said.begin(), observer_.said.end(), "stopping 2 1"), 1);
    ASSERT_EQ(observer_.records.size(), 1u);
    EXPECT_EQ(observer_.records[0].result, OutcomeWord(TOutcome::INTERRUPTED));
    // The worker's own report and exit status say 143. The record holds 130 instead, which is 128
    // + 2 from the request's `stoppedExitStatus`.
    EXPECT_EQ(observer_.records[0].exitStatus, 130) << "the front end's status for the stop";
}

TEST(StationSummary, TheEndFollowsTheRules)
{
    using O = TOutcome;
    // The summary is filled in by hand from these fields, so the rules are tested without a
    // session, a log or a clock.
    struct TCase {
        const char* name;
        bool once;
        bool noTargets;
        std::vector<TOutcome> outcomes;
        bool logComplete;
        TStationEnd end;
    };
    // The cases fix which rule wins when several apply. In a `once` run an incomplete log outranks
    // a failed device, and an interrupted upgrade outranks the incomplete log. Without `once`,
    // failures and an incomplete log still end as DONE, and only the interrupted upgrade changes
    // that. No case sets a stop reason, so the outcome alone is enough for STOPPED.
    const std::vector<TCase> cases = {
        {"once, every device upgraded", true, false, {O::SUCCESS, O::SUCCESS}, true,
         TStationEnd::DONE},
        {"once, one failed", true, false, {O::SUCCESS, O::PROGRAMMING_ERROR}, true,
         TStationEnd::SOME_FAILED},
        {"once, one refused", true, false, {O::REFUSED, O::SUCCESS}, true,
         TStationEnd::SOME_FAILED},
        {"once, one hung", true, false, {O::HUNG}, true, TStationEnd::SOME_FAILED},
        {"once, nothing attached", true, true, {}, true, TStationEnd::NO_TARGETS},
        {"once, the log lacks an outcome of a success", true, false, {O::SUCCESS}, false,
         TStationEnd::LOG_INCOMPLETE},
        {"once, the log lacks an outcome of a failure", true, false, {O::PROGRAMMING_ERROR}, false,
         TStationEnd::LOG_INCOMPLETE},
        {"once, an upgrade cut off, the log incomplete", true, false,
         {O::SUCCESS, O::INTERRUPTED}, false, TStationEnd::STOPPED},
        {"station, a device failed", false, false, {O::PROGRAMMING_ERROR, O::CRASHED}, true,
         TStationEnd::DONE},
        {"station, the log incomplete", false, false, {O::SUCCESS}, false, TStationEnd::DONE},
        {"station, an upgrade cut off", false, false, {O::SUCCESS, O::INTERRUPTED}, true,
         TStationEnd::STOPPED},
    };
    for (const TCase& each : cases) {
        TStationSummary summary;
        summary.once = each.once;
        summary.noTargets = each.noTargets;
        summary.outcomes = each.outcomes;
        summary.logComplete = each.logComplete;
        EXPECT_EQ(summary.End(), each.end) << each.name;
    }
}

}  // namespace
