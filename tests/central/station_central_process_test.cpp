// korvat-flash --all and station with --central as a site runs them: real
// station processes upgrading simulated devices, a real PostgreSQL server
// that the tests stop and start again, and what arrives there compared with
// each station's own journal.

#include "station/attempt_log.h"
#include "station/central_log.h"

#include "cli/json_lines.h"
#include "image/embedded_image.h"
#include "support/central_fill.h"
#include "support/child_process.h"
#include "support/file_output_child.h"
#include "support/file_text.h"
#include "support/postgres_server.h"
#include "support/signed_release.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::seconds;
using TJson = nlohmann::json;

// GoogleTest owns the environment once it is registered. The tests share its one server, so a test
// that stops or freezes it has to hand it back running.
const ::testing::Environment* const server =
    ::testing::AddGlobalTestEnvironment(new TPostgresEnvironment);

const std::string FLASH = KORVAT_FLASH_PATH;
// Generous: a machine under load may be slow, and nothing here is timed.
constexpr auto LIMIT = seconds(120);
// What a stop may take whatever the server does: its last upload's bound
// and the upgrades' safe stops, with room for a slow machine. A station
// that waits on a hung server misses it by far (it waited until the server
// ran again).
constexpr auto STOP_LIMIT = seconds(40);

// Fast simulated devices (still a few seconds an upgrade, long enough to
// stop the server while they run).
std::string Scenario(const std::string& name, const std::vector<std::string>& serials)
{
    // The path is what a child gets in KORVAT_SIM_SCENARIO. A second call with the same name
    // overwrites the file, so runs within a test that must differ use different names. The stream
    // closes on return, before a child can read the file.
    const std::string path = TestPath(name + ".scenario");
    std::ofstream file(path);
    file << "baud = 3000000\nerase_service_us = 0\nwrite_service_us = 0\n";
    for (const std::string& serial : serials) {
        file << "device = Nembra, " << serial << "\n";
    }
    return path;
}

// The function returns a value, so it cannot use ASSERT. A read that fails is recorded as a test
// failure and gives an empty list, so a caller that expects no rows still fails.
std::vector<TAttemptRecord> Journal(const std::string& path)
{
    TStationLog log;
    std::vector<TAttemptRecord> records;
    TDone read = log.OpenForReading(path);
    if (read) {
        read = log.Query({}, &records);
    }
    if (!read) {
        ADD_FAILURE() << read.Problem().Text();
    }
    return records;
}

// Waits (at most LIMIT) until `done` holds.
bool WaitUntil(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + LIMIT;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One last look after the deadline, so that a condition that came true during the final sleep
    // still counts.
    return done();
}

// The --json lines of `out` that are the central record's upload state.
std::vector<TJson> CentralLines(const std::string& out)
{
    std::vector<TJson> lines;
    for (const std::string& line : LinesOf(out)) {
        // With exceptions off, text that is not JSON parses to a discarded value, which is not an
        // object and is passed over. The output of a station still running may end in a
        // half-written line.
        const TJson object = TJson::parse(line, nullptr, false);
        if (object.is_object() && object.contains("central")) {
            lines.push_back(object);
        }
    }
    return lines;
}

class StationCentralProcess : public TFreshDatabaseTest {
protected:
    void TearDown() override
    {
        // A test that failed with the server stopped or frozen leaves it
        // running for the next.
        if (TPostgresEnvironment::Shared() != nullptr) {
            // Thawing comes before the Running check and the start, and is done whether or not
            // this test froze the server.
            Server().Thaw();
        }
        if (TPostgresEnvironment::Shared() != nullptr && !Server().Running()) {
            std::string why;
            EXPECT_TRUE(Server().Start(&why)) << why;
        }
        // The base tear-down comes last, so that it finds a server that runs and answers.
        TFreshDatabaseTest::TearDown();
    }

    // Each call opens its own connection, so calls before and after a server restart do not affect
    // each other. A failure to connect or read is recorded and gives an empty list. That also
    // fails a test that calls this while the server is down, even inside WaitUntil.
    std::vector<TCentralAttempt> Central()
    {
        TCentralLog log;
        // The schema first: a test may end before any station made it.
        TDone made = log.Connect(Conninfo());
        if (made) {
            made = log.EnsureSchema();
        }
        EXPECT_TRUE(made) << CentralText(made);
        // Carries a failed connection or schema step over as the result of the read, so that a
        // single check and return below serve both cases.
        TResult<std::vector<TCentralAttempt>> read =
            made ? log.Read({}) : TResult<std::vector<TCentralAttempt>>(made.Problem());
        EXPECT_TRUE(read) << CentralText(read);
        return read ? read.Value() : std::vector<TCentralAttempt>{};
    }

    // Every journal row is in the central record exactly once, as the
    // journal holds it, with `station` as its station's name.
    void ExpectUploaded(const std::vector<TAttemptRecord>& journal, const std::string& station,
                        const std::vector<TCentralAttempt>& central)
    {
        // Only the journal's rows are walked, so a central row that no journal holds goes
        // unnoticed here. The tests therefore also compare the number of central rows. With
        // several stations, this is called once for each journal.
        for (const TAttemptRecord& row : journal) {
            SCOPED_TRACE(row.serial + " " + row.uuid);
            int found = 0;
            for (const TCentralAttempt& each : central) {
                if (each.record.uuid != row.uuid) {
                    continue;
                }
                // Goes on after a match instead of stopping, so that a row stored twice gives 2
                // and fails, as does one that never arrived, with 0.
                ++found;
                EXPECT_EQ(each.stationName, station);
                EXPECT_EQ(row.stationName, station);
                // The station's process id stays on the station; its name
                // is the central attempt's own.
                TAttemptRecord expected = row;
                // The two fields that may differ take the central row's values, so the comparisons
                // below cover whatever else the record holds.
                expected.stationPid = each.record.stationPid;
                expected.stationName = each.record.stationName;
                // The lines come first because they read well when they differ. The whole-record
                // comparison after them also covers what the line leaves out, such as the uuid.
                EXPECT_EQ(StationLogJsonLine(each.record), StationLogJsonLine(expected));
                EXPECT_EQ(each.record, expected);
            }
            EXPECT_EQ(found, 1);
        }
    }

    void StopServer() { Server().Stop(); }
    // A station that runs across a stop keeps the connection string it was started with, so the
    // server has to come back at the same address.
    void StartServer()
    {
        std::string why;
        ASSERT_TRUE(Server().Start(&why)) << why;
    }

    // A station that runs until stopped.
    std::vector<std::string> Station(const std::string& journal, const std::string& station,
                                     std::vector<std::string> more = {})
    {
        // This command does not end by itself: a test has to signal it. Options in `more` go last,
        // after the fixed ones.
        std::vector<std::string> argv = {FLASH,       "station",  "--simulate",     "--fast",
                                         "--settle",  "1",        "--log",          journal,
                                         "--central", Conninfo(), "--station-name", station};
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }

    std::vector<std::string> All(const std::string& journal, const std::string& station,
                                 std::vector<std::string> more = {})
    {
        // Unlike Station, this run ends once its devices are done, with status 0 when they all
        // succeeded, so a test can simply wait for it.
        std::vector<std::string> argv = {
            FLASH,   "--all",     "--simulate", "--fast",         "--log",
            journal, "--central", Conninfo(),   "--station-name", station};
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }
};

TEST_F(StationCentralProcess, TwoStationsShareOneRecordAndEachSeesTheOthersUpgrades)
{
    const std::string journalA = TestPath("a.sqlite");
    const std::string journalB = TestPath("b.sqlite");
    {
        // Both stations start before either is waited for, so they meet an empty database
        // together, and either may be the one that makes the tables.
        TFileOutputChild a(All(journalA, "bench-a", {"--json"}),
                           {{"KORVAT_SIM_SCENARIO", Scenario("a", {"KV100001", "KV100002"})}},
                           TestPath("a.out"), TestPath("a.err"));
        TFileOutputChild b(All(journalB, "bench-b", {"--json"}),
                           {{"KORVAT_SIM_SCENARIO", Scenario("b", {"KV200001"})}},
                           TestPath("b.out"), TestPath("b.err"));
        ASSERT_EQ(a.Wait(LIMIT), 0) << a.Err();
        ASSERT_EQ(b.Wait(LIMIT), 0) << b.Err();
        for (const std::string& out : {a.Out(), b.Out()}) {
            // The last line of a --json run is its summary. Nothing waiting there means the rows
            // were uploaded before the process ended, so the central record can be read below
            // without polling.
            const TJson summary = TJson::parse(LinesOf(out).back());
            EXPECT_EQ(summary.at("central_waiting"), 0) << out;
            EXPECT_TRUE(summary.at("central_error").is_null()) << out;
            ASSERT_FALSE(CentralLines(out).empty()) << out;
            EXPECT_EQ(CentralLines(out).front().at("connected"), true) << out;
        }
    }
    const std::vector<TCentralAttempt> central = Central();
    // Two devices at bench-a and one at bench-b.
    EXPECT_EQ(central.size(), 3u);
    ExpectUploaded(Journal(journalA), "bench-a", central);
    ExpectUploaded(Journal(journalB), "bench-b", central);

    // Each station now upgrades the other's device, which its own journal
    // has never seen: the central record says where and when, from the
    // first device of a batch on. A station's own earlier upgrade keeps the
    // journal's words.
    TFileOutputChild b(All(journalB, "bench-b", {"--json"}),
                       {{"KORVAT_SIM_SCENARIO", Scenario("b2", {"KV100001"})}}, TestPath("b2.out"),
                       TestPath("b2.err"));
    TFileOutputChild a(All(journalA, "bench-a"),
                       {{"KORVAT_SIM_SCENARIO", Scenario("a2", {"KV200001", "KV100002"})}},
                       TestPath("a2.out"), TestPath("a2.err"));
    ASSERT_EQ(b.Wait(LIMIT), 0) << b.Err();
    ASSERT_EQ(a.Wait(LIMIT), 0) << a.Err();

    // Each later line with a serial replaces the earlier one, so the device's last line is what
    // gets checked.
    TJson device;
    for (const std::string& line : LinesOf(b.Out())) {
        const TJson object = TJson::parse(line);
        if (object.contains("serial")) {
            device = object;
        }
    }
    ASSERT_EQ(device.value("serial", ""), "KV100001") << b.Out();
    EXPECT_EQ(device.at("already_upgraded"), true);
    ASSERT_TRUE(device.contains("already_upgraded_at")) << b.Out();
    const TJson where = device.at("already_upgraded_at");
    EXPECT_EQ(where.at("station"), "bench-a");
    // `central` was read before the second runs, so it holds bench-a's first upgrade of this
    // device and not the row that bench-b has just added for the same serial.
    for (const TCentralAttempt& row : central) {
        if (row.record.serial == "KV100001") {
            EXPECT_EQ(where.at("host"), row.record.host);
            EXPECT_EQ(where.at("ended_utc"), row.record.endedUtc);
        }
    }

    const std::string lines = a.Out();
    EXPECT_NE(lines.find("KV200001  USB  success"), std::string::npos) << lines;
    EXPECT_NE(lines.find("(already had this image at bench-b ("), std::string::npos) << lines;
    EXPECT_NE(lines.find("KV100002  USB  success"), std::string::npos) << lines;
    // The line break right after the bracket tells the short wording apart from the one that names
    // a station: bench-a upgraded this device itself, so its own journal answers.
    EXPECT_NE(lines.find("  (already had this image)\n"), std::string::npos) << lines;
    // Three rows from the first runs and three from the second: an upgrade done again is a new
    // attempt and does not replace the old row.
    EXPECT_EQ(Central().size(), 6u);

    // The site's log lists both stations' attempts; --station picks one.
    const TChildResult site =
        RunChild({FLASH, "log", "--central", Conninfo(), "--format", "jsonl"}, {}, LIMIT);
    ASSERT_EQ(site.status, 0) << site.err;
    std::map<std::string, int> byStation;
    for (const std::string& line : LinesOf(site.out)) {
        ++byStation[TJson::parse(line).at("station_name").get<std::string>()];
    }
    // bench-a ran two devices twice, bench-b one device twice.
    EXPECT_EQ(byStation, (std::map<std::string, int>{{"bench-a", 4}, {"bench-b", 2}}));
    const TChildResult one = RunChild(
        {FLASH, "log", "--central", Conninfo(), "--station", "bench-b", "--format", "jsonl"}, {},
        LIMIT);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(LinesOf(one.out).size(), 2u) << one.out;
}

// No silent downgrade across a site: a device another station gave a newer
// signed release is refused by a station whose own journal never saw it,
// and written with --allow-downgrade, its rows saying so in both records.
TEST_F(StationCentralProcess, ADowngradeIsRefusedThenAllowedAndBothRecordsSaySo)
{
    const TReleaseSigner signer(TestPath("signed"));
    if (!signer.Missing().empty()) {
        GTEST_SKIP() << signer.Missing();
    }
    // Signs the same firmware file under the given release name, so the releases in this test
    // differ in name and signature, not in content. The one signer means one key, and `key` below
    // holds for each of them.
    const auto signedAs = [&signer](const char* release, std::vector<std::string> more = {}) {
        const TSignedRelease file = signer.Sign(KORVAT_SIGNATURES_DIR "/release.hex", release);
        std::vector<std::string> options = {"--json", "--hex", file.hex, "--trusted-key",
                                            file.publicKey};
        options.insert(options.end(), more.begin(), more.end());
        return options;
    };
    const std::string key =
        signer.Sign(KORVAT_SIGNATURES_DIR "/release.hex", "korvat-firmware 1V04").keyId;
    // The device's line of a --all's --json.
    const auto device = [](const std::string& out) {
        // Returns the first line with a serial, or a null value if there is none. Calling value()
        // on null throws, so a run that printed no device line fails the test.
        for (const std::string& line : LinesOf(out)) {
            const TJson object = TJson::parse(line);
            if (object.contains("serial")) {
                return object;
            }
        }
        return TJson();
    };
    const std::string journalA = TestPath("a.sqlite");
    const std::string journalB = TestPath("b.sqlite");
    const std::string scenario = Scenario("one", {"KV300001"});
    {
        // bench-a's run has to end before bench-b's starts: only its uploaded row can tell
        // bench-b, whose journal is empty, that the device had the newer release.
        TFileOutputChild a(All(journalA, "bench-a", signedAs("korvat-firmware 1V10")),
                           {{"KORVAT_SIM_SCENARIO", scenario}}, TestPath("a.out"),
                           TestPath("a.err"));
        ASSERT_EQ(a.Wait(LIMIT), 0) << a.Err();
    }
    TFileOutputChild refused(All(journalB, "bench-b", signedAs("korvat-firmware 1V04")),
                             {{"KORVAT_SIM_SCENARIO", scenario}}, TestPath("b1.out"),
                             TestPath("b1.err"));
    // Not upgraded, as any device not started: the batch's status 1.
    EXPECT_EQ(refused.Wait(LIMIT), 1) << refused.Err();
    const TJson no = device(refused.Out());
    EXPECT_EQ(no.value("result", ""), "refused") << refused.Out();
    EXPECT_EQ(no.value("reason", ""),
              "it had korvat-firmware 1V10, newer than this image's korvat-firmware 1V04; "
              "--allow-downgrade writes the older one");
    EXPECT_EQ(no.value("image_release", ""), "korvat-firmware 1V04");
    EXPECT_EQ(no.value("image_key_id", ""), key);

    // The same device, image and journal as in the refused run; the added option is all that
    // differs.
    TFileOutputChild allowed(
        All(journalB, "bench-b", signedAs("korvat-firmware 1V04", {"--allow-downgrade"})),
        {{"KORVAT_SIM_SCENARIO", scenario}}, TestPath("b2.out"), TestPath("b2.err"));
    ASSERT_EQ(allowed.Wait(LIMIT), 0) << allowed.Err();
    const TJson yes = device(allowed.Out());
    EXPECT_EQ(yes.value("result", ""), "success") << allowed.Out();
    // Names the release that bench-a wrote, which bench-b can only know from the central record.
    EXPECT_EQ(yes.value("downgraded_from", ""), "korvat-firmware 1V10");

    // The journal: the refusal, then the allowed downgrade.
    const std::vector<TAttemptRecord> journal = Journal(journalB);
    // A refusal is journaled as an attempt of its own, so there are two rows. Its downgradedFrom
    // stays empty, because nothing was written to the device.
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].result, "refused");
    EXPECT_EQ(journal[0].downgradedFrom, "");
    EXPECT_EQ(journal[1].result, "success");
    EXPECT_EQ(journal[1].downgradedFrom, "korvat-firmware 1V10");
    for (const TAttemptRecord& row : journal) {
        EXPECT_EQ(row.imageRelease, "korvat-firmware 1V04");
        EXPECT_EQ(row.imageKeyId, key);
    }
    // The central record holds every row as the journals do.
    const std::vector<TCentralAttempt> central = Central();
    // One row from bench-a, and the refusal and the downgrade from bench-b.
    EXPECT_EQ(central.size(), 3u);
    ExpectUploaded(Journal(journalA), "bench-a", central);
    ExpectUploaded(journal, "bench-b", central);
}

TEST_F(StationCentralProcess, AStationKilledWithRowsWaitingUploadsThemAtItsNextStart)
{
    const std::string journal = TestPath("killed.sqlite");
    // Stopped before the station starts, so no row can have been uploaded and the journal holds
    // the only copy.
    StopServer();
    {
        TFileOutputChild station(Station(journal, "bench-k"),
                                 {{"KORVAT_SIM_SCENARIO", Scenario("k", {"KV300001", "KV300002"})}},
                                 TestPath("k.out"), TestPath("k.err"));
        // Waits for the word twice, once for each device, so that both upgrades have ended before
        // the kill.
        ASSERT_TRUE(station.WaitFor("success", 2, LIMIT)) << station.Err();
        const std::string err = station.Err();
        EXPECT_NE(err.find("korvat-flash: the central record is unreachable: "), std::string::npos)
            << err;
        EXPECT_NE(err.find("; attempts are kept in the station log and uploaded "
                           "when it answers"),
                  std::string::npos)
            << err;
        // SIGKILL leaves the station no chance to clean up or to try a last upload. What the
        // journal has on disk by now is all that survives.
        station.Signal(SIGKILL);
        // A death by signal is reported as 128 plus the signal's number, here 137.
        EXPECT_EQ(station.Wait(LIMIT), 128 + SIGKILL);
    }
    const std::vector<TAttemptRecord> killed = Journal(journal);
    ASSERT_EQ(killed.size(), 2u);
    StartServer();
    // Shows that the two rows really were still waiting, so that finding them later can only be
    // the next run's doing.
    EXPECT_TRUE(Central().empty());

    const TChildResult next = RunChild(
        All(journal, "bench-k"), {{"KORVAT_SIM_SCENARIO", Scenario("k2", {"KV300003"})}}, LIMIT);
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err.find("wait for the central record"), std::string::npos) << next.err;
    const std::vector<TCentralAttempt> central = Central();
    // The run upgraded one device, but its journal also held the two rows of the killed station,
    // so three arrive.
    EXPECT_EQ(central.size(), 3u);
    ExpectUploaded(Journal(journal), "bench-k", central);
}

TEST_F(StationCentralProcess, BadConfigurationStopsTheStationBeforeAnyDevice)
{
    const std::string guarded = "station_" + database_;
    const std::string password = "Corr3ct-H0rse-" + database_;
    // Members of PASSWORD_LOGIN_ROLE have to give their password. The other role below may log in
    // but is granted nothing, so it fails on its rights and not on its login.
    Sql("CREATE ROLE " + guarded + " LOGIN PASSWORD '" + password + "' IN ROLE " +
        PASSWORD_LOGIN_ROLE);
    const std::string bare = "bare_" + database_;
    Sql("CREATE ROLE " + bare + " LOGIN");
    // `secret` is the text that may appear nowhere. In the last case the login does not depend on
    // the password given, yet that password must stay out of the output all the same.
    const struct {
        const char* name;
        std::string conninfo;
        std::string secret;
        bool fromEnvironment;
    } cases[] = {
        {"a wrong password",
         Server().Conninfo(database_, guarded) + " password='Wr0ng-" + password + "'",
         "Wr0ng-" + password, false},
        {"a wrong password from KORVAT_CENTRAL",
         Server().Conninfo(database_, guarded) + " password='Wr0ng-" + password + "'",
         "Wr0ng-" + password, true},
        {"a string that cannot be read",
         Conninfo() + " password=Hunter2-" + database_ + " dbname='korvat", "Hunter2-" + database_,
         false},
        {"a login that may not write attempts",
         Server().Conninfo(database_, bare) + " password=Ign0red-" + database_,
         "Ign0red-" + database_, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `c` refers into the array, so the subtraction gives its index, 0 to 3. With a journal
        // for each case, an empty one says something about that case alone.
        const std::string journal =
            TestPath(std::string("refused-") + std::to_string(&c - cases) + ".sqlite");
        std::vector<std::string> argv = {FLASH,    "--all", "--simulate", "--fast",
                                         "--json", "--log", journal};
        std::map<std::string, std::string> environment = {
            {"KORVAT_SIM_SCENARIO", Scenario("refused", {"KV400001"})}};
        // The same wrong password is given once as an option and once through KORVAT_CENTRAL, and
        // both ways must end alike.
        if (c.fromEnvironment) {
            environment["KORVAT_CENTRAL"] = c.conninfo;
        } else {
            argv.insert(argv.end(), {"--central", c.conninfo});
        }
        const TChildResult result = RunChild(argv, environment, LIMIT);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find("the central record cannot be used: "), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("No device was touched."), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("found at"), std::string::npos) << result.err;
        const std::vector<std::string> lines = LinesOf(result.out);
        // The summary is the only line: no device was reported and no upload state printed before
        // the run gave up.
        ASSERT_EQ(lines.size(), 1u) << result.out;
        const TJson summary = TJson::parse(lines[0]);
        EXPECT_EQ(summary.at("devices"), 0);
        EXPECT_EQ(summary.at("exit_code"), 2);
        EXPECT_NE(summary.at("error").get<std::string>().find("the central record"),
                  std::string::npos);
        EXPECT_TRUE(Journal(journal).empty());
        // SQLite may keep recent writes in its -wal file before they reach the database file, so
        // the side files are searched along with the journal and both outputs.
        std::string everything = result.out + result.err;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            everything += FileText(journal + suffix);
        }
        EXPECT_EQ(everything.find(c.secret), std::string::npos);
    }
    EXPECT_TRUE(Central().empty());
}

TEST_F(StationCentralProcess, TheServerStoppedMidRunLosesNothingAndRepeatsNothing)
{
    const std::string journal = TestPath("outage.sqlite");
    TFileOutputChild station(
        Station(journal, "bench-o", {"--json"}),
        {{"KORVAT_SIM_SCENARIO", Scenario("o", {"KV500001", "KV500002", "KV500003", "KV500004"})}},
        TestPath("o.out"), TestPath("o.err"));
    // The start rows reach the server; then it goes while the devices run.
    ASSERT_TRUE(WaitUntil([&] { return Central().size() == 4; })) << station.Err();
    // Each device's start has arrived but its end has not, so the ends are what the station has to
    // hold back while the server is away.
    StopServer();
    ASSERT_TRUE(station.WaitFor("\"result\": \"success\"", 4, LIMIT)) << station.Out();
    ASSERT_TRUE(WaitUntil([&] {
        // Looks through all the state lines so far, since the one that reports the outage need not
        // be the latest.
        for (const TJson& line : CentralLines(station.Out())) {
            if (line.at("connected") == false && !line.at("error").is_null() &&
                line.at("waiting") > 0) {
                return true;
            }
        }
        return false;
    })) << station.Out();
    // Read while the station still runs and before the server is back, so the later comparison
    // shows that the rows arrived just as they were during the outage.
    const std::vector<TAttemptRecord> ended = Journal(journal);
    ASSERT_EQ(ended.size(), 4u);
    for (const TAttemptRecord& row : ended) {
        EXPECT_EQ(row.result, "success");
    }

    StartServer();
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<TCentralAttempt> central = Central();
        // The four start rows are there from before the outage, so the count alone would hold at
        // once. Only the results show that the ends came in, each updating its row instead of
        // adding one.
        return central.size() == 4 && std::all_of(central.begin(), central.end(), [](auto& row) {
                   return row.record.result == "success";
               });
    }));
    ExpectUploaded(ended, "bench-o", Central());
    // The station says it is up to date again.
    ASSERT_TRUE(WaitUntil([&] {
        // Only the latest line counts, as earlier ones still report the outage. The station may
        // print it a little after the rows are visible in the database, hence a wait of its own.
        const std::vector<TJson> lines = CentralLines(station.Out());
        return !lines.empty() && lines.back().at("waiting") == 0 &&
               lines.back().at("connected") == true && lines.back().at("error").is_null();
    })) << station.Out();
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait(LIMIT), 0) << station.Err();
    // Still four: the upload at the stop repeated nothing.
    EXPECT_EQ(Central().size(), 4u);
}

TEST_F(StationCentralProcess, HostileValuesThroughTheStationAreStoredAsGiven)
{
    // These values would end a quoted SQL string and begin a new statement or a comment if they
    // were pasted into one. The label adds a backslash and a letter that takes two bytes in UTF-8.
    const std::string serial = "K'1\";--x; y";
    const std::string label = "A'1\"; DROP TABLE attempts; -- \\ \xC3\xA9";
    const std::string slots = TestPath("hostile.slots");
    // The unnamed stream is destroyed at the end of this statement, so the file is written and
    // closed before the station reads it.
    std::ofstream(slots) << label << " = loc 0x0011\n";
    const std::string journal = TestPath("hostile.sqlite");
    const TChildResult result = RunChild(All(journal, "bench-'h';", {"--json", "--slots", slots}),
                                         {{"KORVAT_SIM_SCENARIO", Scenario("h", {serial})}}, LIMIT);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<TCentralAttempt> central = Central();
    // One row read back also shows that the attempts table is still there.
    ASSERT_EQ(central.size(), 1u);
    EXPECT_EQ(central[0].record.serial, serial);
    EXPECT_EQ(central[0].record.slotLabel, label);
    EXPECT_EQ(central[0].stationName, "bench-'h';");
    ExpectUploaded(Journal(journal), "bench-'h';", central);
}

TEST_F(StationCentralProcess, AFrozenServerNeverHoldsTheStationsStopAndItsRowsGoNextTime)
{
    const std::string journal = TestPath("frozen.sqlite");
    TFileOutputChild station(
        Station(journal, "bench-f", {"--json"}),
        {{"KORVAT_SIM_SCENARIO", Scenario("f", {"KV600001", "KV600002"})}}, TestPath("f.out"),
        TestPath("f.err"));
    // The start rows reach the server; then it hangs while the devices run.
    ASSERT_TRUE(WaitUntil([&] { return Central().size() == 2; })) << station.Err();
    // A frozen server differs from a stopped one: its connections stay open and simply get no
    // answer, so the station sees no error to act on.
    Server().Freeze();
    ASSERT_TRUE(station.WaitFor("\"result\": \"success\"", 2, LIMIT)) << station.Out();
    station.Signal(SIGINT);
    // The status is kept and checked only after the thaw, so that a failing check does not leave
    // the server frozen. STOP_LIMIT is the point of this wait: LIMIT would let a station pass that
    // sits out the hang for much longer.
    const int status = station.Wait(STOP_LIMIT);
    Server().Thaw();
    ASSERT_EQ(status, 0) << station.Err();
    EXPECT_NE(station.Err().find("attempt(s) wait for the central record"), std::string::npos)
        << station.Err();
    const std::vector<TAttemptRecord> ended = Journal(journal);
    ASSERT_EQ(ended.size(), 2u);

    const TChildResult next = RunChild(
        All(journal, "bench-f"), {{"KORVAT_SIM_SCENARIO", Scenario("f2", {"KV600003"})}}, LIMIT);
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err.find("wait for the central record"), std::string::npos) << next.err;
    const std::vector<TCentralAttempt> central = Central();
    // The two devices from before the freeze and the one of this run.
    ASSERT_EQ(central.size(), 3u);
    ExpectUploaded(Journal(journal), "bench-f", central);
    // The first two rows reached the server as starts only, so success here means that their ends
    // replaced them.
    for (const TCentralAttempt& row : central) {
        EXPECT_EQ(row.record.result, "success");
    }
}

TEST_F(StationCentralProcess, AServerThatNeverAnswersDelaysNoUpgrade)
{
    const TSilentListener silent;
    // Port 0 would mean that the listener did not come up, and the test would then try some other
    // failure than silence.
    ASSERT_NE(silent.Port(), 0);
    const std::string journal = TestPath("silent.sqlite");
    // Bounded by STOP_LIMIT: connecting first held every run up by about
    // half a minute (the connect time-out, then a ping), and its end by more.
    const TChildResult result =
        RunChild({FLASH, "--all", "--simulate", "--fast", "--log", journal, "--central",
                  silent.Conninfo() + " connect_timeout=30"},
                 {{"KORVAT_SIM_SCENARIO", Scenario("s", {"KV700001"})}}, STOP_LIMIT);
    // A record that cannot be reached does not fail the batch, unlike a configuration that cannot
    // work, which ends with 2 before any device.
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("korvat-flash: the central record is unreachable: "),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("1 attempt(s) wait for the central record"), std::string::npos)
        << result.err;
    const std::vector<TAttemptRecord> rows = Journal(journal);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].result, "success");
}

// A station costs the same against a record ten times the size: its peak
// memory within a few MB, and a device the record knows is still marked
// with where and when it had the image.
TEST_F(StationCentralProcess, AStationsMemoryIsTheSameAgainstTenTimesTheRecord)
{
    TCentralLog owner;
    ASSERT_TRUE(owner.Connect(Conninfo()));
    // The tables have to exist before the fill, as no station has run against this database yet.
    ASSERT_TRUE(owner.EnsureSchema());
    TCentralFillOptions options;
    // The runs below name no firmware file and so write the embedded image. Only rows with its
    // hash count as earlier upgrades of the same image.
    options.firstImageSha256 = EmbeddedImageSha256();
    // Rows 1 and 2 are successes of the embedded image; each run meets one
    // of them (not the first run's own device again).
    std::vector<double> peaks;
    int run = 0;
    for (const long long rows : {5000LL, 45000LL}) {
        std::string why;
        ASSERT_TRUE(FillCentralAttempts(Conninfo(), rows, options, &why)) << why;
        options.firstRow += rows;
        // The first run takes row 1's device and the second row 2's. The first run adds its own
        // success for row 1's device, which would then be the latest and hide the filled row.
        const std::string known = CentralFillSerial(options, 1 + run);
        // "9999" is the upper bound for the end time. It sorts after any timestamp of an earlier
        // year, so no row is left out for being too recent.
        const TResult<std::vector<TCentralAttempt>> latest =
            owner.LatestSuccesses({known}, options.firstImageSha256, "9999");
        ASSERT_TRUE(latest && latest.Value().size() == 1) << CentralText(latest);
        // A new journal for each run, so the station cannot know the device from its own past and
        // has to learn of it from the central record.
        const std::string journal = TestPath("scale" + std::to_string(run) + ".sqlite");
        const TChildResult result =
            RunChild(All(journal, "bench-s", {"--json"}),
                     {{"KORVAT_SIM_SCENARIO",
                       Scenario("scale" + std::to_string(run), {known, "KV800001"})}},
                     LIMIT);
        ASSERT_EQ(result.status, 0) << result.err;
        TJson marked;
        for (const std::string& line : LinesOf(result.out)) {
            const TJson object = TJson::parse(line);
            if (object.value("serial", "") == known) {
                marked = object;
            }
        }
        // If no line carried the serial, `marked` is still null, and contains() gives false for
        // that too.
        ASSERT_TRUE(marked.contains("already_upgraded_at")) << result.out;
        EXPECT_EQ(marked.at("already_upgraded_at").at("station"), latest.Value()[0].stationName);
        EXPECT_EQ(marked.at("already_upgraded_at").at("ended_utc"),
                  latest.Value()[0].record.endedUtc);
        // The peak comes from the station's own summary, the last line of its output.
        peaks.push_back(TJson::parse(LinesOf(result.out).back()).at("station_max_rss_kb"));
        ++run;
    }
    // The second run faced about 50000 rows against 5000 in the first; 4 * 1024 KiB allows it 4
    // MiB more, far less than growth in step with the record would need.
    EXPECT_LT(peaks[1], peaks[0] + 4 * 1024) << peaks[0] << " KiB, then " << peaks[1] << " KiB";
}

}  // namespace
