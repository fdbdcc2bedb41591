// The central record against a real PostgreSQL server: the schema, the
// upsert, the batch, hostile values, and how failures are sorted.

#include "station/central_log.h"

#include "support/postgres_server.h"
#include "support/silent_listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <set>

namespace {

// Long enough for a slow machine, short enough that a hang shows.
constexpr std::chrono::seconds LIMIT{30};

// Registration happens while the program's globals are initialized, before main runs the tests.
// GoogleTest owns the environment and deletes it; the variable exists only so that the call has
// somewhere to stand.
const ::testing::Environment* const server =
    ::testing::AddGlobalTestEnvironment(new TPostgresEnvironment);

// One number drives the row: StartRow(42) has journal id 42, slot A42, place 1-1.42, serial
// KV100042 and start 09:00:42. Tests rely on this to work out which rows a filter must find.
TCentralAttempt StartRow(int n, const std::string& station = "bench-a")
{
    TCentralAttempt a;
    // Each call draws a new UUID, so two calls with the same n give rows with different UUIDs. A
    // test that sends one attempt twice must keep the row and reuse it.
    a.record.uuid = NewAttemptUuid();
    a.stationName = station;
    a.record.id = n;
    char started[32];
    // One second per step: n = 600 starts at 09:10:00 and n = 999 at 09:16:39. The zero-padded
    // fields make text order the same as time order; from n = 3600 on the times repeat.
    std::snprintf(started, sizeof started, "2026-12-14T09:%02d:%02dZ", (n / 60) % 60, n % 60);
    a.record.startedUtc = started;
    a.record.host = "station-pc-1";
    a.record.programVersion = "korvat-flash 1.3.0 (Korvat Firmware 1V03)";
    a.record.imageName = "embedded";
    a.record.imageSha256 = "9c1f";
    a.record.slotLabel = "A" + std::to_string(n);
    a.record.place = "1-1." + std::to_string(n);
    a.record.serial = "KV" + std::to_string(100000 + n);
    a.record.port = "/dev/ttyUSB0";
    a.record.route = "serial";
    a.record.result = "running";
    // A running row already names a step here; Ended clears it, so the tests also see that
    // completing a row can empty a field that was filled.
    a.record.failedStep = "erase";
    return a;
}

// Works on a copy, so the caller keeps its start row. UUID, station and journal id stay the same,
// which makes the result the end of that same attempt and not another one.
TCentralAttempt Ended(TCentralAttempt a)
{
    a.record.endedUtc = a.record.startedUtc;
    a.record.result = "success";
    a.record.exitStatus = 0;
    a.record.failedStep.clear();
    a.record.attempts = 1;
    a.record.durationSeconds = 26.412;
    a.record.bytesSent = 15061;
    a.record.bytesReceived = 5526;
    return a;
}

// Fixture for the tests that need a database of their own. Its helpers report failures with the
// record's own error text, so a broken connection isn't mistaken for a wrong row.
class CentralLogTest : public TFreshDatabaseTest {
protected:
    void TearDown() override
    {
        // Never a frozen server left behind, whatever the test did.
        if (TPostgresEnvironment::Shared() != nullptr) {
            // Runs after every test here, so Thaw must also be harmless on a server that was never
            // frozen. It comes before the base class's TearDown, which then meets a server that
            // can answer.
            Server().Thaw();
        }
        TFreshDatabaseTest::TearDown();
    }
    // A log on the test's database with its schema made.
    void Open(TCentralLog& log)
    {
        // A failed ASSERT leaves only this helper, not the test that called it: the test goes on
        // with a log that isn't ready, and its later failures follow from the one reported here.
        TDone made = log.Connect(Conninfo());
        ASSERT_TRUE(made) << CentralText(made);
        made = log.EnsureSchema();
        ASSERT_TRUE(made) << CentralText(made);
    }
    std::vector<TCentralAttempt> ReadAll(TCentralLog& log, const TCentralFilter& filter = {})
    {
        const TResult<std::vector<TCentralAttempt>> read = log.Read(filter);
        EXPECT_TRUE(read) << CentralText(read);
        // A failed read gives an empty list so that the test can go on. The EXPECT above has
        // already marked the test as failed, so a check for "no rows" cannot pass unnoticed on an
        // error.
        return read ? read.Value() : std::vector<TCentralAttempt>{};
    }
    // A role of this test's own (roles belong to the whole server).
    std::string Role(const std::string& what) const { return what + "_" + database_; }
};

TEST(CentralUuid, IsVersionFourAndNeverRepeats)
{
    // xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx, lower-case hex, y one of 89ab.
    const std::string shape = "hhhhhhhh-hhhh-4hhh-yhhh-hhhhhhhhhhhh";
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string uuid = NewAttemptUuid();
        // The length is checked first because the loop below indexes uuid by the positions of
        // shape.
        ASSERT_EQ(uuid.size(), shape.size()) << uuid;
        for (std::size_t k = 0; k < shape.size(); ++k) {
            const char c = uuid[k];
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            // In shape, h stands for a lower-case hex digit and y for one of 89ab; other
            // characters, the dashes and the version's 4, stand for themselves.
            const bool fits = shape[k] == 'h'   ? hex
                              : shape[k] == 'y' ? std::string("89ab").find(c) != std::string::npos
                                                : c == shape[k];
            ASSERT_TRUE(fits) << uuid << " at " << k;
        }
        seen.insert(uuid);
    }
    // The set drops duplicates, so any repeated UUID would leave fewer than 1000 entries.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST_F(CentralLogTest, SchemaIsMadeOnceAndARerunChangesNothing)
{
    {
        // Read before any station made the tables: the wrong database.
        TCentralLog reader;
        // Connecting succeeds without the tables; their absence shows only at the read, and as a
        // configuration fault, not as an empty record.
        ASSERT_TRUE(reader.Connect(Conninfo()));
        const TResult<std::vector<TCentralAttempt>> read = reader.Read({});
        EXPECT_EQ(CentralFault(read), TCentralFault::CONFIGURATION) << CentralText(read);
    }
    TCentralLog first;
    Open(first);
    // Stored before the second EnsureSchema and the repeated one, so that the last check can tell
    // whether either of them touched existing rows.
    ASSERT_TRUE(first.Upsert({StartRow(1)}));
    // Another station on the same database, and the first again.
    TCentralLog second;
    Open(second);
    ASSERT_TRUE(first.EnsureSchema());
    // One row a migration, each once.
    Sql("DO $$ BEGIN IF (SELECT count(*) FROM schema_version) <> " +
        std::to_string(CENTRAL_SCHEMA_VERSION) +
        " OR (SELECT max(version) FROM schema_version) <> " +
        std::to_string(CENTRAL_SCHEMA_VERSION) +
        " THEN RAISE EXCEPTION 'schema_version holds the wrong rows'; END IF; END $$");
    EXPECT_EQ(ReadAll(second).size(), 1u);
}

TEST_F(CentralLogTest, AStartRowIsCompletedByItsEndAndARowSentTwiceIsStoredOnce)
{
    TCentralLog log;
    Open(log);
    const TCentralAttempt start = StartRow(7);
    const TCentralAttempt end = Ended(start);
    ASSERT_TRUE(log.Upsert({start}));
    ASSERT_TRUE(log.Upsert({start}));
    ASSERT_THAT(ReadAll(log), ::testing::ElementsAre(start));
    ASSERT_TRUE(log.Upsert({end}));
    ASSERT_TRUE(log.Upsert({end}));
    EXPECT_THAT(ReadAll(log), ::testing::ElementsAre(end));
    // A late copy of the start (a retry that crossed the end) changes nothing.
    ASSERT_TRUE(log.Upsert({start}));
    // The upsert is therefore not "last writer wins": a running row never replaces one that has
    // ended, whatever order the two arrive in.
    EXPECT_THAT(ReadAll(log), ::testing::ElementsAre(end));
}

TEST_F(CentralLogTest, AThousandRowsGoInOneCallAndReadBackInOrderThroughEachFilter)
{
    TCentralLog log;
    Open(log);
    std::vector<TCentralAttempt> rows;
    for (int n = 999; n >= 0; --n) {  // sent newest first: the read orders them
        // Even numbers are ended rows of bench-a, odd ones still running on bench-b: 500 each.
        // Multiples of five, 200 rows, move to station-pc-2 below.
        TCentralAttempt row = n % 2 == 0 ? Ended(StartRow(n)) : StartRow(n, "bench-b");
        if (n % 5 == 0) {
            row.record.host = "station-pc-2";
        }
        rows.push_back(row);
    }
    ASSERT_TRUE(log.Upsert(rows));
    ASSERT_TRUE(log.Upsert(rows));  // the whole batch again, as after a lost reply
    const std::vector<TCentralAttempt> all = ReadAll(log);
    ASSERT_EQ(all.size(), 1000u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        // rows[k] was made from n = 999 - k, so the oldest row, n = 0, is rows[999] and must be
        // read first.
        ASSERT_EQ(all[i], rows[999 - i]) << "row " << i;
    }
    struct TCase {
        const char* name;
        void (*set)(TCentralFilter&);
        std::size_t count;
        int first;  // the journal id of the first row
    };
    // Both time bounds are inclusive. Since 09:10:00 starts at row 600 and leaves 400; until
    // 09:00:09 takes rows 0 to 9; 09:16:40 is one second past row 999 and finds none. The latest
    // three are 997, 998 and 999, given oldest first, so the first id is 997.
    const TCase cases[] = {
        {"serial", [](TCentralFilter& f) { f.serial = "KV100042"; }, 1, 42},
        {"station", [](TCentralFilter& f) { f.station = "bench-b"; }, 500, 1},
        {"host", [](TCentralFilter& f) { f.host = "station-pc-2"; }, 200, 0},
        {"since after the last", [](TCentralFilter& f) { f.since = "2026-12-14T09:16:40Z"; }, 0, 0},
        {"since a time", [](TCentralFilter& f) { f.since = "2026-12-14T09:10:00Z"; }, 400, 600},
        {"until a date covers the day", [](TCentralFilter& f) { f.until = "2026-12-14"; }, 1000, 0},
        {"until a time", [](TCentralFilter& f) { f.until = "2026-12-14T09:00:09Z"; }, 10, 0},
        {"latest, oldest first", [](TCentralFilter& f) { f.latest = 3; }, 3, 997},
        {"two at once",
         [](TCentralFilter& f) {
             // Filters combine with "and": bench-a has the even rows and station-pc-2 the
             // multiples of five, so the multiples of ten remain, 0 to 990, 100 rows.
             f.station = "bench-a";
             f.host = "station-pc-2";
         },
         100, 0},
    };
    for (const TCase& c : cases) {
        TCentralFilter filter;
        c.set(filter);
        const std::vector<TCentralAttempt> found = ReadAll(log, filter);
        ASSERT_EQ(found.size(), c.count) << c.name;
        // An empty result has no front() to look at; for those cases the count is the whole check.
        if (c.count > 0) {
            EXPECT_EQ(found.front().record.id, c.first) << c.name;
        }
    }
}

TEST_F(CentralLogTest, ABatchWithARowTheServerRefusesStoresNoneOfIt)
{
    TCentralLog log;
    Open(log);
    // The bad row stands between two good ones, so the empty read below shows that neither the row
    // before it nor the row after it was kept.
    TCentralAttempt bad = StartRow(2);
    bad.record.uuid = "not-a-uuid";
    const TDone refused = log.Upsert({StartRow(1), bad, StartRow(3)});
    EXPECT_EQ(CentralFault(refused), TCentralFault::REJECTED) << CentralText(refused);
    EXPECT_THAT(CentralText(refused), ::testing::HasSubstr("uuid"));
    EXPECT_TRUE(ReadAll(log).empty());
    // The connection is usable again at once.
    EXPECT_TRUE(log.Upsert({StartRow(1)}));
}

TEST_F(CentralLogTest, HostileValuesAreStoredAsGivenAndStrayBytesAsEscapes)
{
    TCentralLog log;
    Open(log);
    TCentralAttempt row = Ended(StartRow(1));
    // Pasted into a statement as text, the quote would end the literal and the rest would run as
    // SQL.
    row.record.serial = "KV'1\"; DROP TABLE attempts; --";
    row.record.slotLabel = std::string(10 * 1024, 'L') + "'\\;";
    // The backslash and x86 in the path look like the escapes written for stray bytes, yet must
    // come back unchanged, because this text is valid UTF-8.
    row.record.imageName = "C:\\fw\\x86\\\xC3\xA9t\xC3\xA9.hex";  // valid UTF-8, backslashes kept
    TCentralAttempt stray = Ended(StartRow(2));
    // Three kinds of stray byte: FF and a C3 without its second byte, a zero byte, which
    // PostgreSQL text cannot hold, and a three-byte character cut after two. The zero is appended
    // by count, since a plain C string would end there.
    stray.record.place = std::string("1-1.\xFF\xC3", 6) + std::string(1, '\0') + "x\xE2\x82";
    ASSERT_TRUE(log.Upsert({row, stray}));
    const std::vector<TCentralAttempt> back = ReadAll(log);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], row);
    // Each stray byte becomes four characters, a backslash, x and two upper-case hex digits; the
    // ordinary x between them stays as it is.
    EXPECT_EQ(back[1].record.place, "1-1.\\xFF\\xC3\\x00x\\xE2\\x82");
    // The hostile serial is found by its own value.
    TCentralFilter bySerial;
    bySerial.serial = row.record.serial;
    EXPECT_EQ(ReadAll(log, bySerial).size(), 1u);
}

TEST(CentralConninfo, AnUnreadableStringIsBadConfigurationAndNeverShowsItsPassword)
{
    // Each string fails to parse in its own way: a word without "=", an open quote, an unknown
    // keyword, a bad percent escape, an open bracket, a parameter without a value. libpq's own
    // message may quote the piece it stumbled on, which can be the password itself.
    const struct {
        const char* conninfo;
        const char* secret;
    } cases[] = {
        {"host=db password=my secret", "secret"},
        {"host=db password='s3cr3t", "s3cr3t"},
        {"host=db pasword=hunter2", "hunter2"},
        {"postgresql://station:pa%zzss@db/korvat", "pa%zzss"},
        {"postgresql://station:hunter2@[::1/korvat", "hunter2"},
        {"postgresql://db/korvat?password=hunter2&junk", "hunter2"},
    };
    for (const auto& c : cases) {
        TCentralLog log;
        const TDone result = log.Connect(c.conninfo);
        EXPECT_EQ(CentralFault(result), TCentralFault::CONFIGURATION) << c.conninfo;
        EXPECT_THAT(CentralText(result), ::testing::HasSubstr("cannot be read")) << c.conninfo;
        EXPECT_THAT(CentralText(result), ::testing::Not(::testing::HasSubstr(c.secret)))
            << CentralText(result);
        // Redaction must hold for strings that cannot be parsed too, not only for the readable
        // ones below.
        EXPECT_THAT(RedactedConninfo(c.conninfo), ::testing::Not(::testing::HasSubstr(c.secret)));
    }
    // Both forms come out as keyword=value pairs in an order that doesn't follow the input: host
    // was given first here and is printed last.
    EXPECT_EQ(RedactedConninfo("host=db user=station password=hunter2"),
              "user=station password=*** host=db");
    EXPECT_EQ(RedactedConninfo("postgresql://station:hunter2@db:5433/korvat"),
              "user=station password=*** dbname=korvat host=db port=5433");
}

TEST_F(CentralLogTest, AWrongOrMissingPasswordIsBadConfigurationAndNeverShown)
{
    const std::string role = Role("station");
    const std::string password = "Tr0ub4dor&3-" + database_;
    // Roles made without this membership, as in the next test, log in with no password; this one
    // is refused without it, which the second case below depends on.
    Sql("CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "' IN ROLE " +
        PASSWORD_LOGIN_ROLE);
    const std::string base = Server().Conninfo(database_, role);
    {
        // The control case: with the right password the same role gets in, so the refusals below
        // come from the password alone.
        TCentralLog right;
        EXPECT_TRUE(right.Connect(base + " password='" + password + "'"));
    }
    // Contains the real password, so a message that repeats the wrong one fails the same check.
    const std::string wrong = "wrong-" + password;
    for (const std::string& conninfo : {base + " password='" + wrong + "'", base}) {
        TCentralLog log;
        const TDone result = log.Connect(conninfo);
        EXPECT_EQ(CentralFault(result), TCentralFault::CONFIGURATION) << CentralText(result);
        EXPECT_THAT(CentralText(result), ::testing::HasSubstr(role));
        EXPECT_THAT(CentralText(result), ::testing::Not(::testing::HasSubstr(password)));
        // Looks for the beginning alone as well, which would still show if a message cut the
        // password short.
        EXPECT_THAT(CentralText(result), ::testing::Not(::testing::HasSubstr("Tr0ub4dor")));
    }
}

TEST_F(CentralLogTest, RolesAsDocumentedAndAMissingPermissionIsBadConfiguration)
{
    const std::string station = Role("station");
    const std::string reader = Role("reader");
    Sql("CREATE ROLE " + station + " LOGIN; CREATE ROLE " + reader + " LOGIN");
    {
        // A station may not make the tables: the owner does.
        TCentralLog early;
        ASSERT_TRUE(early.Connect(Server().Conninfo(database_, station)));
        const TDone made = early.EnsureSchema();
        EXPECT_EQ(CentralFault(made), TCentralFault::CONFIGURATION) << CentralText(made);
    }
    {
        TCentralLog owner;
        Open(owner);
    }
    // The grants wait until the owner has made the tables, since PostgreSQL cannot grant on a
    // table that doesn't exist. A station needs UPDATE besides INSERT because an attempt's end
    // completes the row its start stored.
    Sql("GRANT SELECT ON schema_version TO " + station + ", " + reader + ";"
        "GRANT SELECT, INSERT, UPDATE ON attempts TO " + station + ";"
        "GRANT SELECT ON attempts TO " + reader);
    TCentralLog asStation;
    ASSERT_TRUE(asStation.Connect(Server().Conninfo(database_, station)));
    // Holds only SELECT on schema_version, so EnsureSchema must get by with reading when the
    // schema is already current.
    ASSERT_TRUE(asStation.EnsureSchema());
    const TCentralAttempt start = StartRow(3);
    ASSERT_TRUE(asStation.Upsert({start}));
    ASSERT_TRUE(asStation.Upsert({Ended(start)}));

    TCentralLog asReader;
    ASSERT_TRUE(asReader.Connect(Server().Conninfo(database_, reader)));
    ASSERT_TRUE(asReader.EnsureSchema());
    EXPECT_THAT(ReadAll(asReader), ::testing::ElementsAre(Ended(start)));
    const TDone refused = asReader.Upsert({StartRow(4)});
    EXPECT_EQ(CentralFault(refused), TCentralFault::CONFIGURATION) << CentralText(refused);
    EXPECT_THAT(CentralText(refused), ::testing::HasSubstr("permission denied"));
    // A station still reads after a refused batch: the transaction was ended.
    EXPECT_EQ(ReadAll(asReader).size(), 1u);
}

TEST_F(CentralLogTest, AStoppedServerIsUnreachableAndTheLogConnectsAgainWhenItReturns)
{
    TCentralLog log;
    Open(log);
    ASSERT_TRUE(log.Upsert({StartRow(1)}));
    Server().Stop();
    std::string why;
    const TDone away = log.Upsert({StartRow(2)});
    // The server is started again before anything is asserted, so a failed check doesn't leave it
    // stopped for the tests that follow.
    const bool restarted = Server().Start(&why);
    ASSERT_TRUE(restarted) << why;
    EXPECT_EQ(CentralFault(away), TCentralFault::UNREACHABLE) << CentralText(away);
    {
        Server().Stop();
        TCentralLog fresh;
        const TDone none = fresh.Connect(Conninfo());
        ASSERT_TRUE(Server().Start(&why)) << why;
        EXPECT_EQ(CentralFault(none), TCentralFault::UNREACHABLE) << CentralText(none);
    }
    // The same log, with no call to Connect in between: Upsert itself must replace the connection
    // that the stop broke.
    const TDone back = log.Upsert({StartRow(2)});
    ASSERT_TRUE(back) << CentralText(back);
    EXPECT_EQ(ReadAll(log).size(), 2u);
}

TEST_F(CentralLogTest, ACallBlockedOnAFrozenServerEndsWhenGivenUpAndTheNextConnectsAgain)
{
    TCentralLog log;
    Open(log);
    ASSERT_TRUE(log.Upsert({StartRow(1)}));
    Server().Freeze();
    // Runs on its own thread because this one has to give up the call and thaw the server. The
    // future is declared after log, so it is destroyed first and waits for the call while log
    // still exists.
    std::future<TDone> blocked =
        std::async(std::launch::async, [&log] { return log.Upsert({StartRow(2)}); });
    // The deadline is already due when set. The upsert may be waiting by then or may not have
    // begun; it has to end in both cases.
    log.GiveUpAt(std::chrono::steady_clock::now());
    const bool ended = blocked.wait_for(LIMIT) == std::future_status::ready;
    // Thawed before the assertion: a future from std::async blocks in its destructor until the
    // call ends, so returning with the server still frozen could hang the test instead of failing
    // it.
    Server().Thaw();
    ASSERT_TRUE(ended) << "the call waited on the frozen server";
    const TDone given = blocked.get();
    EXPECT_EQ(CentralFault(given), TCentralFault::UNREACHABLE) << CentralText(given);
    EXPECT_THAT(CentralText(given), ::testing::HasSubstr("given up"));
    // Given up for good until told otherwise; then it connects again.
    EXPECT_EQ(CentralFault(log.Upsert({StartRow(2)})), TCentralFault::UNREACHABLE);
    // The largest time point lifts the deadline; until then, each call fails as unreachable even
    // though the server answers again.
    log.GiveUpAt(std::chrono::steady_clock::time_point::max());
    ASSERT_TRUE(log.Upsert({StartRow(2)}));
    EXPECT_EQ(ReadAll(log).size(), 2u);
}

TEST(CentralSilentServer, ConnectingEndsAtTheConnectTimeoutWhenTheServerNeverAnswers)
{
    const TSilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    TCentralLog log;
    std::future<TDone> connected = std::async(std::launch::async, [&] {
        // The two seconds set here are the ones the message must name. LIMIT is far longer, so
        // reaching it means that the timeout didn't work.
        return log.Connect(silent.Conninfo() + " connect_timeout=2 password=Tr0ub4dor");
    });
    ASSERT_EQ(connected.wait_for(LIMIT), std::future_status::ready);
    const TDone none = connected.get();
    EXPECT_EQ(CentralFault(none), TCentralFault::UNREACHABLE) << CentralText(none);
    EXPECT_THAT(CentralText(none), ::testing::HasSubstr("no answer within 2 s"));
    EXPECT_THAT(CentralText(none), ::testing::Not(::testing::HasSubstr("Tr0ub4dor")));
}

}  // namespace
