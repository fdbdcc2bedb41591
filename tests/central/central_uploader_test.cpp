// The central uploader against a real PostgreSQL server: waiting rows go
// in order and once, a start row is completed by its end, a server that
// stops mid-batch or is not there loses nothing, an uploader that ended
// with rows waiting sends them at its next start, bad configuration starts
// no thread, a refused row holds up no other, and the index of prior
// upgrades knows another station's success. Nothing here waits on the wall
// clock's figures: each step waits for its condition, with a generous limit.

#include "station/central_uploader.h"

#include "support/eventually.h"
#include "support/postgres_server.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <set>
#include <thread>

namespace {

const ::testing::Environment* const server =
    ::testing::AddGlobalTestEnvironment(new TPostgresEnvironment);

// A journal record as the central record gives it back: the station's name
// is the row's, not the record's, and the station's process stays home.
TAttemptRecord AsCentral(TAttemptRecord record)
{
    record.stationName.clear();
    record.stationPid = 0;
    return record;
}

class CentralUploaderTest : public TFreshDatabaseTest {
protected:
    void SetUp() override
    {
        TFreshDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::string why;
        ASSERT_TRUE(journal_.Open(JournalPath(), &why)) << why;
    }
    void TearDown() override
    {
        // The server back for the database's removal, whatever the test did.
        if (TPostgresEnvironment::Shared() != nullptr) {
            Server().Thaw();
        }
        if (TPostgresEnvironment::Shared() != nullptr && !Server().Running()) {
            std::string why;
            EXPECT_TRUE(Server().Start(&why)) << why;
        }
        TFreshDatabaseTest::TearDown();
    }

    std::string JournalPath() const { return folder_.File("station.sqlite"); }

    TCentralUploadSettings Settings(const std::string& conninfo = "")
    {
        TCentralUploadSettings settings;
        settings.conninfo = conninfo.empty() ? Conninfo() : conninfo;
        settings.journalPath = JournalPath();
        settings.stationName = "bench-a";
        settings.imageSha256 = "ab";
        settings.batchRows = 10;
        settings.firstBackoffSeconds = 0.02;
        settings.longestBackoffSeconds = 0.1;
        settings.refreshSeconds = 0.05;
        return settings;
    }

    // A row as the supervisor begins it: written to the journal (the
    // supervisor's own connection), running.
    TAttemptRecord Begin(const std::string& serial, const std::string& station = "bench-a")
    {
        TAttemptRecord r;
        r.startedUtc = "2026-12-19T10:00:00Z";
        r.host = "pc1";
        r.imageSha256 = "ab";
        r.slotLabel = "A1";
        r.serial = serial;
        r.port = "USB";
        r.route = "USB";
        r.result = "running";
        r.stationName = station;
        EXPECT_TRUE(journal_.Begin(&r)) << journal_.LastError();
        return r;
    }
    void End(TAttemptRecord* r)
    {
        r->endedUtc = "2026-12-19T10:00:30Z";
        r->result = "success";
        r->durationSeconds = 30.0;
        EXPECT_TRUE(journal_.Finish(*r)) << journal_.LastError();
    }

    // What the central record holds, by journal id; empty before its schema.
    std::vector<TCentralAttempt> Central()
    {
        TCentralLog reader;
        if (!reader.Connect(Conninfo())) {
            return {};
        }
        TResult<std::vector<TCentralAttempt>> read = reader.Read({});
        if (!read) {
            return {};
        }
        std::vector<TCentralAttempt> rows = std::move(read.Value());
        std::sort(rows.begin(), rows.end(),
                  [](const TCentralAttempt& a, const TCentralAttempt& b) {
                      return a.record.id < b.record.id;
                  });
        return rows;
    }
    bool CentralHolds(std::size_t count, const char* result)
    {
        const std::vector<TCentralAttempt> rows = Central();
        return rows.size() == count &&
               std::all_of(rows.begin(), rows.end(),
                           [&](const TCentralAttempt& a) { return a.record.result == result; });
    }
    bool NoneWaiting(const TCentralUploader& uploader)
    {
        return journal_.CountWaiting() == 0 && uploader.Status().waiting == 0;
    }

    TTempDir folder_{"korvat-uploader"};
    TStationLog journal_;
};

TEST_F(CentralUploaderTest, WaitingRowsGoInOrderOnceAndAStartIsCompletedByItsEnd)
{
    // Rows written before the uploader started (several stations share the
    // journal; one row of an earlier program has no station name), then
    // more after.
    std::vector<TAttemptRecord> rows;
    for (int i = 0; i < 25; ++i) {
        rows.push_back(Begin("KV" + std::to_string(i), i % 2 == 0 ? "bench-a" : "bench-b"));
    }
    rows.push_back(Begin("KV-old", ""));
    TCentralUploader uploader;
    const TDone started = uploader.Start(Settings());
    ASSERT_TRUE(started) << CentralText(started);
    for (int i = 0; i < 9; ++i) {
        rows.push_back(Begin("KV-late" + std::to_string(i)));
        uploader.Wake();
    }
    ASSERT_TRUE(Eventually([&] { return NoneWaiting(uploader) && CentralHolds(35, "running"); }))
        << Central().size() << " rows arrived; " << uploader.Status().lastError;
    // Each once, under its own UUID and station.
    std::vector<TCentralAttempt> arrived = Central();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(arrived[i].record, AsCentral(rows[i])) << i;
        EXPECT_EQ(arrived[i].stationName, rows[i].stationName.empty() ? "bench-a"
                                                                      : rows[i].stationName);
    }
    // In the journal's order: no row was stored before an older one.
    Sql("DO $$ BEGIN IF EXISTS (SELECT 1 FROM (SELECT received_utc < lag(received_utc) OVER"
        " (ORDER BY journal_id) AS back FROM attempts) AS t WHERE back)"
        " THEN RAISE EXCEPTION 'a row went before an older one'; END IF; END $$");

    // Their ends: the same rows, now ended.
    for (TAttemptRecord& r : rows) {
        End(&r);
    }
    uploader.Wake();
    ASSERT_TRUE(Eventually([&] { return NoneWaiting(uploader) && CentralHolds(35, "success"); }))
        << uploader.Status().lastError;
    arrived = Central();
    EXPECT_EQ(arrived.back().record, AsCentral(rows.back()));
    const TCentralUploadStatus status = uploader.Status();
    EXPECT_TRUE(status.connected);
    EXPECT_EQ(status.lastError, "");
    EXPECT_NE(status.lastConfirmedUtc, "");
}

TEST_F(CentralUploaderTest, AServerStoppedMidBatchLeavesTheRowsWaitingAndEachArrivesOnceAfter)
{
    TCentralUploader uploader;
    TCentralUploadSettings settings = Settings();
    settings.batchRows = 5;
    ASSERT_TRUE(uploader.Start(settings));
    for (int i = 0; i < 200; ++i) {
        Begin("KV" + std::to_string(i));
    }
    uploader.Wake();
    Server().Stop();
    // Written while it is away: these cannot have gone.
    for (int i = 0; i < 20; ++i) {
        Begin("KV-away" + std::to_string(i));
        uploader.Wake();
    }
    ASSERT_TRUE(Eventually([&] {
        const TCentralUploadStatus status = uploader.Status();
        return !status.connected && status.waiting >= 20 && status.waiting == journal_.CountWaiting();
    })) << uploader.Status().waiting;
    EXPECT_NE(uploader.Status().lastError, "");
    std::string why;
    ASSERT_TRUE(Server().Start(&why)) << why;
    ASSERT_TRUE(Eventually([&] { return NoneWaiting(uploader) && CentralHolds(220, "running"); }))
        << Central().size() << " rows arrived; " << uploader.Status().lastError;
    std::set<std::string> uuids;
    for (const TCentralAttempt& a : Central()) {
        uuids.insert(a.record.uuid);
    }
    EXPECT_EQ(uuids.size(), 220u);
    EXPECT_TRUE(Eventually([&] { return uploader.Status().lastError.empty(); }));
}

TEST_F(CentralUploaderTest, AServerThatIsNotThereIsUnreachableAndTheRowsArriveWhenItStarts)
{
    Server().Stop();
    TCentralUploader uploader;
    const TDone started = uploader.Start(Settings());
    EXPECT_EQ(CentralFault(started), TCentralFault::UNREACHABLE) << CentralText(started);
    EXPECT_FALSE(uploader.Status().connected);
    Begin("KV1");
    uploader.Wake();
    ASSERT_TRUE(Eventually([&] { return uploader.Status().waiting == 1; }));
    std::string why;
    ASSERT_TRUE(Server().Start(&why)) << why;
    // The thread makes the schema once the server is there.
    ASSERT_TRUE(Eventually([&] { return NoneWaiting(uploader) && CentralHolds(1, "running"); }))
        << uploader.Status().lastError;
    EXPECT_TRUE(uploader.Status().connected);
}

TEST_F(CentralUploaderTest, RowsLeftWaitingByAnUploaderThatEndedGoAtTheNextStart)
{
    {
        Server().Stop();
        TCentralUploader first;
        EXPECT_EQ(CentralFault(first.Start(Settings())), TCentralFault::UNREACHABLE);
        TAttemptRecord r = Begin("KV1");
        End(&r);
        Begin("KV2");
        first.Wake();
        // Gone without a last upload, as a station that is killed.
    }
    std::string why;
    ASSERT_TRUE(Server().Start(&why)) << why;
    EXPECT_EQ(journal_.CountWaiting(), 2);
    TCentralUploader next;
    ASSERT_TRUE(next.Start(Settings()));
    ASSERT_TRUE(Eventually([&] { return NoneWaiting(next) && Central().size() == 2; }))
        << next.Status().lastError;
    EXPECT_EQ(Central()[0].record.result, "success");
}

TEST_F(CentralUploaderTest, AStopMakesOneLastUploadAndWhatCannotGoStaysWaiting)
{
    TCentralUploadSettings settings = Settings();
    settings.refreshSeconds = 600;  // nothing goes unasked
    {
        TCentralUploader uploader;
        ASSERT_TRUE(uploader.Start(settings));
        Begin("KV1");
        Begin("KV2");
        uploader.Stop(30);
        EXPECT_EQ(journal_.CountWaiting(), 0);
        EXPECT_EQ(Central().size(), 2u);
    }
    // With the server away the last turn gives up within its time, and the
    // row waits for the next start.
    TCentralUploader uploader;
    ASSERT_TRUE(uploader.Start(settings));
    Server().Stop();
    Begin("KV3");
    uploader.Stop(0.2);
    EXPECT_EQ(journal_.CountWaiting(), 1);
}

TEST_F(CentralUploaderTest, BadConfigurationIsSaidAtOnceAndStartsNoThread)
{
    const std::string password = "Tr0ub4dor&3-" + database_;
    const std::string station = "station_" + database_;
    const std::string reader = "reader_" + database_;
    Sql("CREATE ROLE " + station + " LOGIN PASSWORD '" + password + "' IN ROLE " +
        PASSWORD_LOGIN_ROLE + "; CREATE ROLE " + reader + " LOGIN");
    {
        TCentralLog owner;  // the schema, made by its owner
        ASSERT_TRUE(owner.Connect(Conninfo()));
        ASSERT_TRUE(owner.EnsureSchema());
    }
    Sql("GRANT SELECT ON schema_version, attempts TO " + reader);
    Begin("KV1");
    const struct {
        const char* what;
        std::string conninfo;
        const char* says;
    } cases[] = {
        {"a wrong password", Server().Conninfo(database_, station) + " password='x" + password + "'",
         station.c_str()},
        {"a reader's login", Server().Conninfo(database_, reader), "lacks INSERT, UPDATE"},
        {"an unreadable string", "host=db password='" + password, "cannot be read"},
    };
    for (const auto& c : cases) {
        TCentralUploader uploader;
        const TDone started = uploader.Start(Settings(c.conninfo));
        EXPECT_EQ(CentralFault(started), TCentralFault::CONFIGURATION)
            << c.what << ": " << CentralText(started);
        EXPECT_THAT(CentralText(started), ::testing::HasSubstr(c.says)) << c.what;
        EXPECT_THAT(CentralText(started), ::testing::Not(::testing::HasSubstr("Tr0ub4dor")))
            << c.what;
        // No thread: Start may be called again, and nothing went.
        EXPECT_EQ(CentralFault(uploader.Start(Settings(c.conninfo))), TCentralFault::CONFIGURATION);
        EXPECT_THAT(CentralText(uploader.Start(Settings(c.conninfo))),
                    ::testing::Not(::testing::HasSubstr("started already")));
        EXPECT_FALSE(uploader.Status().connected);
    }
    EXPECT_EQ(journal_.CountWaiting(), 1);
    EXPECT_TRUE(Central().empty());
}

TEST_F(CentralUploaderTest, ARowTheServerRefusesWaitsAndHoldsUpNoOther)
{
    Begin("KV1");
    TAttemptRecord bad;
    bad.uuid = "not-a-uuid";  // as a damaged journal might hold
    bad.startedUtc = "2026-12-19T10:00:01Z";
    bad.result = "running";
    ASSERT_TRUE(journal_.Begin(&bad));
    for (int i = 2; i < 25; ++i) {
        Begin("KV" + std::to_string(i));
    }
    TCentralUploader uploader;
    ASSERT_TRUE(uploader.Start(Settings()));
    const std::string said = "the attempt " + std::to_string(bad.id) + " of the station log";
    ASSERT_TRUE(Eventually([&] {
        return Central().size() == 24 && uploader.Status().waiting == 1 &&
               uploader.Status().lastError.find(said) != std::string::npos;
    })) << Central().size() << "; " << uploader.Status().lastError;
    EXPECT_EQ(journal_.CountWaiting(), 1);
    // Still moving: a new row goes past the refused one.
    Begin("KV-next");
    uploader.Wake();
    EXPECT_TRUE(Eventually([&] { return Central().size() == 25; }));
}

TEST_F(CentralUploaderTest, HostileValuesAreStoredAsGiven)
{
    TAttemptRecord r = Begin("KV'1\"; DROP TABLE attempts; --", "bench \"a\"; '--");
    r.slotLabel = std::string(10 * 1024, 'L') + "'\\;";
    End(&r);
    TCentralUploader uploader;
    ASSERT_TRUE(uploader.Start(Settings()));
    ASSERT_TRUE(Eventually([&] { return NoneWaiting(uploader); })) << uploader.Status().lastError;
    const std::vector<TCentralAttempt> rows = Central();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].record, AsCentral(r));
    EXPECT_EQ(rows[0].stationName, r.stationName);
}

// Whether `call` ends within EVENTUALLY_PATIENCE; a call that does not is let go once
// the server runs again, so that the test ends either way.
template <class T>
bool EndsInTime(std::future<T>& call, TPostgresServer& server)
{
    const bool ended = call.wait_for(EVENTUALLY_PATIENCE) == std::future_status::ready;
    server.Thaw();
    return ended;
}

TEST_F(CentralUploaderTest, AStopWhileTheServerIsFrozenEndsAtItsDeadlineAndTheRowsWait)
{
    {
        TCentralUploader uploader;
        ASSERT_TRUE(uploader.Start(Settings()));
        TAttemptRecord r = Begin("KV1");
        uploader.Wake();
        ASSERT_TRUE(Eventually([&] { return NoneWaiting(uploader); }));
        // Hung with a connection open: the kernel takes what is sent, and
        // nothing answers.
        Server().Freeze();
        End(&r);
        Begin("KV2");
        uploader.Wake();
        std::future<void> stopped =
            std::async(std::launch::async, [&uploader] { uploader.Stop(0.5); });
        ASSERT_TRUE(EndsInTime(stopped, Server())) << "the stop waited on the frozen server";
        EXPECT_EQ(journal_.CountWaiting(), 2);
        EXPECT_FALSE(uploader.Status().lastError.empty());
    }
    // The next start sends what the stop left.
    TCentralUploader next;
    ASSERT_TRUE(next.Start(Settings()));
    ASSERT_TRUE(Eventually([&] { return NoneWaiting(next) && Central().size() == 2; }))
        << next.Status().lastError;
    EXPECT_EQ(Central()[0].record.result, "success");
}

TEST_F(CentralUploaderTest, AServerThatNeverAnswersHoldsUpTheStartOnlyForTheWait)
{
    const TSilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    Begin("KV1");
    TCentralUploadSettings settings = Settings(silent.Conninfo());
    settings.answerWaitSeconds = 0.2;
    TCentralUploader uploader;
    std::future<TDone> started =
        std::async(std::launch::async, [&] { return uploader.Start(settings); });
    ASSERT_EQ(started.wait_for(EVENTUALLY_PATIENCE), std::future_status::ready);
    const TDone first = started.get();
    EXPECT_EQ(CentralFault(first), TCentralFault::UNREACHABLE);
    EXPECT_THAT(CentralText(first), ::testing::HasSubstr("no answer"));
    EXPECT_FALSE(uploader.Status().connected);
    // The thread keeps trying, and a stop ends it all the same.
    std::future<void> stopped = std::async(std::launch::async, [&] { uploader.Stop(0.2); });
    ASSERT_EQ(stopped.wait_for(EVENTUALLY_PATIENCE), std::future_status::ready);
    EXPECT_EQ(journal_.CountWaiting(), 1);
}

}  // namespace
