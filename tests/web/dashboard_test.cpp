// The whole site's page (korvat-flash dashboard) against a real
// PostgreSQL: its model and API over two stations' attempts, and the real
// program: serving, a signal, bad configuration and a server away.

#include "web/dashboard_model.h"
#include "web/station_web_server.h"
#include "web/web_json.h"

#include "support/file_output_child.h"
#include "support/postgres_server.h"
#include "support/site_rows.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <set>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using TJson = nlohmann::json;
using namespace std::chrono_literals;

// GoogleTest takes ownership of the environment, so nothing deletes it here. Static initialisation
// registers it before the tests run, and the variable exists only to make that call happen.
const ::testing::Environment* const server =
    ::testing::AddGlobalTestEnvironment(new TPostgresEnvironment);

const std::string FLASH = KORVAT_FLASH_PATH;

// 2026-12-14 at `hours` UTC.
std::chrono::system_clock::time_point On14th(std::chrono::hours hours)
{
    using namespace std::chrono;
    // The hours count from midnight UTC, so On14th(9h) is 09:00. Tests pass such times to the
    // model as its clock, which keeps the counters independent of the day they run on.
    return sys_days{year{2026} / December / 14} + hours;
}

// Gives a null value when there is no answer or its status is not 200, and a discarded one when
// the body does not parse, since exceptions are off in the parse. Null has size 0 and differs from
// an empty array, so a failed request fails the checks for either.
TJson Get(httplib::Client& client, const std::string& path)
{
    const auto response = client.Get(path);
    if (!response || response->status != 200) {
        return TJson();
    }
    return TJson::parse(response->body, nullptr, false);
}

class DashboardTest : public TFreshDatabaseTest {
protected:
    void SetUp() override
    {
        TFreshDatabaseTest::SetUp();
        // A skip or a fatal failure in the base's SetUp returns only from that function. Without
        // this check the lines below would go on to a database that may not be there.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // Row 5 has no end and began ten minutes before the 12:00 the tests read at, so it counts
        // as running on bench-b.
        TCentralAttempt running = SiteRow(5, "bench-b", "pc-2", true, "2026-12-14T11:50:00Z");
        running.record.endedUtc.clear();
        running.record.result = "running";
        // Left running at 08:00 by a station that was killed: cut off, not running.
        TCentralAttempt stale = SiteRow(6, "bench-a", "pc-1", true, "2026-12-14T08:00:00Z");
        stale.record.endedUtc.clear();
        stale.record.result = "running";
        // Of the seven rows, 1 to 4 ended on the 14th: three successes and one failure. The totals
        // expected below come from these, so a change here must be carried into the tests.
        rows_ = {SiteRow(1, "bench-a", "pc-1", true, "2026-12-14T09:01:00Z"),
                 SiteRow(2, "bench-b", "pc-2", false, "2026-12-14T09:02:00Z"),
                 SiteRow(3, "bench-a", "pc-1", true, "2026-12-14T10:03:00Z"),
                 SiteRow(4, "bench-b", "pc-2", true, "2026-12-14T10:04:00Z"),
                 running,
                 stale,
                 // Yesterday's: in the attempts, not in today's counters.
                 SiteRow(7, "bench-a", "pc-1", false, "2026-12-13T23:00:00Z")};
        TCentralLog owner;
        ASSERT_TRUE(owner.Connect(Conninfo()));
        ASSERT_TRUE(owner.EnsureSchema());
        ASSERT_TRUE(owner.Upsert(rows_));
    }

    void TearDown() override
    {
        // Never a frozen server left behind, whatever the test did.
        if (TPostgresEnvironment::Shared() != nullptr) {
            // Also reached by tests that never froze the server or have already thawed it, so Thaw
            // must bear being called on a running server.
            Server().Thaw();
        }
        TFreshDatabaseTest::TearDown();
    }

    // What the tests compare the answers with. One test keeps pointers into it, so it must not be
    // resized after SetUp.
    std::vector<TCentralAttempt> rows_;
};

// Whether `condition` came true within `limit`.
bool Eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 30s)
{
    // The steady clock keeps the limit right if the wall clock is set meanwhile.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The condition is tried before the clock is looked at, so it runs at least once. It is
        // not interrupted, so a slow one can overrun the limit.
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST_F(DashboardTest, TheApiShowsEveryStationAndAgreesWithTheRecord)
{
    // Started at 09:00 and read at 12:00: the first bounds the since_start counters, the second
    // decides what is today and what still runs.
    TDashboardModel model(On14th(9h));
    TCentralLog log;
    ASSERT_TRUE(log.Connect(Conninfo()));
    bool changed = false;
    const TDone read = model.Refresh(log, On14th(12h), &changed);
    ASSERT_TRUE(read) << CentralText(read);
    EXPECT_TRUE(changed);
    TStationWebServer web(model);
    std::string why;
    // Port 0 lets the system choose a free one, so parallel runs do not collide; Port() tells
    // which.
    ASSERT_TRUE(web.Start("127.0.0.1", 0, &why)) << why;
    httplib::Client client("127.0.0.1", web.Port());

    const TJson stations = Get(client, "/api/stations");
    ASSERT_EQ(stations.size(), 2u) << stations.dump();
    // Rows 1 and 3 give two successes and a yield of 100. Row 7 failed yesterday and row 6 is
    // stale, so neither is counted. Last seen is the end of row 3, 26 seconds after its start.
    EXPECT_EQ(stations[0], TJson::parse(R"({"station_name": "bench-a", "host": "pc-1",
        "last_seen_utc": "2026-12-14T10:03:26Z", "image_name": "embedded", "image_sha256": "9c1f",
        "today": {"succeeded": 2, "failed": 0, "stopped": 0, "yield_pct": 100.0,
                  "devices_per_hour": 0.0},
        "running": 0})"));
    EXPECT_EQ(stations[1]["station_name"], "bench-b");
    // The running attempt has no end, so its start is the last sign of the station.
    EXPECT_EQ(stations[1]["last_seen_utc"], "2026-12-14T11:50:00Z");
    EXPECT_EQ(stations[1]["today"]["succeeded"], 1);
    EXPECT_EQ(stations[1]["today"]["failed"], 1);
    EXPECT_EQ(stations[1]["running"], 1);

    // Every attempt, newest first, each saying whose it is.
    const TJson attempts = Get(client, "/api/attempts?limit=1000");
    ASSERT_EQ(attempts.size(), rows_.size()) << attempts.dump();
    std::map<std::string, const TCentralAttempt*> byUuid;
    for (const TCentralAttempt& row : rows_) {
        byUuid[row.record.uuid] = &row;
    }
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        const TJson& a = attempts[i];
        // Fatal, because an unknown uuid would make the map insert a null pointer that the next
        // line follows. The default value turns a missing uuid into a failed check, not an
        // exception.
        ASSERT_EQ(byUuid.count(a.value("uuid", "")), 1u) << a.dump();
        const TCentralAttempt& row = *byUuid[a["uuid"]];
        EXPECT_EQ(a["station_name"], row.stationName);
        EXPECT_EQ(a["serial"], row.record.serial);
        EXPECT_EQ(a["result"], row.record.result);
        EXPECT_EQ(a["id"], row.record.id);
        if (i > 0) {
            // The times share one fixed-width UTC form, so comparing them as text orders them by
            // time. Equal starts are allowed.
            EXPECT_GE(attempts[i - 1]["started_utc"].get<std::string>(),
                      a["started_utc"].get<std::string>());
        }
    }
    const TJson one = Get(client, "/api/attempts?serial=KV000002");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["station_name"], "bench-b");
    // Rows 3, 4 and 5, begun at 10:03, 10:04 and 11:50.
    EXPECT_EQ(Get(client, "/api/attempts?since=2026-12-14T10:00:00Z").size(), 3u);

    const TJson summary = Get(client, "/api/summary");
    EXPECT_EQ(summary["site"], true);
    EXPECT_TRUE(summary["notice"].is_null()) << summary.dump();
    EXPECT_EQ(summary["station"], DASHBOARD_TITLE);
    EXPECT_EQ(summary["image_name"], "embedded");
    EXPECT_EQ(summary["today"]["succeeded"], 3);
    EXPECT_EQ(summary["today"]["failed"], 1);
    // Three successes of four ended attempts; the running and stale ones are left out of the
    // division.
    EXPECT_EQ(summary["today"]["yield_pct"], 75.0);
    // Ended since the dashboard started at 09:00: today's four.
    EXPECT_EQ(summary["since_start"]["succeeded"], 3);
    EXPECT_EQ(summary["since_start"]["failed"], 1);
    // Hours without an ended attempt get no entry: 08:00 and 11:00 hold only attempts that never
    // ended.
    EXPECT_EQ(summary["devices_per_hour"],
              TJson::parse(R"([{"hour_utc": "2026-12-14T09:00:00Z", "succeeded": 1, "failed": 1, "stopped": 0},
                               {"hour_utc": "2026-12-14T10:00:00Z", "succeeded": 2, "failed": 0, "stopped": 0}])"));
    // Row 2 alone. Yesterday's failure would make the count 2 if the day were not respected.
    EXPECT_EQ(summary["failures"],
              TJson::parse(R"([{"failed_step": "erase", "result_code": -1, "count": 1}])"));
    EXPECT_EQ(Get(client, "/api/slots"), TJson::array());

    // Read again with nothing new: unchanged.
    ASSERT_TRUE(model.Refresh(log, On14th(12h), &changed));
    // The variable still holds true from the first read, so this also proves that Refresh writes
    // false and does not just leave it alone.
    EXPECT_FALSE(changed);
}

TEST_F(DashboardTest, ARecordAwayKeepsWhatWasReadAndSaysWhy)
{
    TDashboardModel model(On14th(9h));
    {
        // The first read has its own connection, gone at the end of the block; what the model
        // shows later must be its own copy.
        TCentralLog log;
        ASSERT_TRUE(log.Connect(Conninfo()));
        ASSERT_TRUE(model.Refresh(log, On14th(12h)));
    }
    TCentralLog away;
    // A host that begins with a slash is a socket folder to libpq, and this one does not exist, so
    // the connection fails without any network. The password is there only to look for it in the
    // notice.
    const std::string nowhere = "host=" + Server().Folder() +
                                "/nowhere dbname=korvat password=Tr0ub4dor connect_timeout=1";
    EXPECT_EQ(CentralFault(away.Connect(nowhere)), TCentralFault::UNREACHABLE);
    const TDone read = model.Refresh(away, On14th(12h));
    EXPECT_EQ(CentralFault(read), TCentralFault::UNREACHABLE);
    EXPECT_THAT(model.Station().notice, HasSubstr("central record"));
    EXPECT_THAT(model.Station().notice, Not(HasSubstr("Tr0ub4dor")));
    // A failed read must change the notice and leave the stations, attempts and counters as they
    // were.
    EXPECT_EQ(model.Stations().size(), 2u);
    EXPECT_EQ(model.Attempts({"", "", 1000}).size(), rows_.size());
    EXPECT_EQ(model.Summary().today.succeeded, 3);
}

TEST_F(DashboardTest, AReadThatWaitsTooLongIsOverdueAndThePageSaysTheRecordDoesNotAnswer)
{
    TDashboardModel model(On14th(9h));
    TCentralLog log;
    ASSERT_TRUE(log.Connect(Conninfo()));
    ASSERT_TRUE(model.Refresh(log, On14th(12h)));
    EXPECT_TRUE(WebJson(model.Station(), model.Summary())["record_answers"].get<bool>());
    EXPECT_FALSE(model.NoteOverdue(On14th(13h))) << "no read under way";
    // Frozen before the read starts, so that it cannot be answered before it is overdue.
    Server().Freeze();
    // Refresh blocks while the server is frozen, so it needs its own thread. The future's
    // destructor waits for that thread, so the read must be able to end before any fatal check can
    // leave the test.
    std::future<TDone> read =
        std::async(std::launch::async, [&] { return model.Refresh(log, On14th(12h)); });
    // On the model's clock: overdue once DASHBOARD_READ_OVERDUE has passed
    // since the read began, and said once.
    const bool overdue =
        Eventually([&] { return model.NoteOverdue(On14th(12h) + DASHBOARD_READ_OVERDUE); });
    EXPECT_FALSE(model.NoteOverdue(On14th(12h) + DASHBOARD_READ_OVERDUE + 1s));
    // A copy taken while the server is still frozen, to be checked once the read has ended and the
    // server runs again.
    const TWebStation shown = model.Station();
    // The stop's way out of a read that waits.
    log.GiveUpAt(std::chrono::steady_clock::now());
    const bool ended = read.wait_for(30s) == std::future_status::ready;
    // Thawed before the fatal checks: leaving the test earlier would wait in the future's
    // destructor on a frozen server.
    Server().Thaw();
    ASSERT_TRUE(overdue);
    ASSERT_TRUE(ended);
    EXPECT_EQ(shown.notice, DASHBOARD_NO_ANSWER);
    EXPECT_FALSE(shown.recordAnswers);
    EXPECT_FALSE(WebJson(shown, model.Summary())["record_answers"].get<bool>());
    EXPECT_EQ(CentralFault(read.get()), TCentralFault::UNREACHABLE);
    EXPECT_EQ(model.Stations().size(), 2u) << "what was read before stays";
    // Lifts the deadline set above, which has passed and would still apply to the next read on
    // this connection.
    log.GiveUpAt(std::chrono::steady_clock::time_point::max());
    ASSERT_TRUE(model.Refresh(log, On14th(12h)));
    EXPECT_TRUE(model.Station().recordAnswers);
    // One good read clears both the notice and the flag; nothing else has to reset them.
    EXPECT_EQ(model.Station().notice, "");
}

// The real program: what it serves, how it stops, and how it refuses.
class DashboardProcessTest : public DashboardTest {
protected:
    // The name keeps the output files of each child apart. The default port is 0, so the tests
    // learn the real one from what the program prints.
    TFileOutputChild Start(const std::string& conninfo, const std::string& name,
                           const std::string& http = "0")
    {
        return TFileOutputChild({FLASH, "dashboard", "--central", conninfo, "--http", http},
                                {{"KORVAT_CENTRAL", ""}}, TestPath(name + ".out"),
                                TestPath(name + ".err"));
    }
};

TEST_F(DashboardProcessTest, ServesTheSitesPageUntilASignal)
{
    TFileOutputChild dashboard = Start(Conninfo(), "dashboard");
    // The port is read out of this line, so it must have been printed before DashboardPort looks
    // for it.
    ASSERT_TRUE(dashboard.WaitFor("the site's page is at", 1, 30s, true)) << dashboard.Err();
    httplib::Client client("127.0.0.1", DashboardPort(dashboard.Err()));
    const TJson stations = Get(client, "/api/stations");
    // Not polled: the first read of the record must be done by the time the page is announced.
    ASSERT_EQ(stations.size(), 2u) << stations.dump();
    EXPECT_EQ(Get(client, "/api/attempts").size(), rows_.size());
    EXPECT_EQ(Get(client, "/api/summary")["site"], true);
    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_THAT(page->body, HasSubstr("id=\"stations-section\""));
    dashboard.Signal(SIGTERM);
    // Status 0 shows that the program handled the signal and ended by itself; the default action
    // would have killed it.
    EXPECT_EQ(dashboard.Wait(30s), 0) << dashboard.Err();
}

TEST_F(DashboardProcessTest, AnyAddressButLoopbackIsWarnedOf)
{
    TFileOutputChild dashboard = Start(Conninfo(), "anyone", "0.0.0.0:0");
    ASSERT_TRUE(dashboard.WaitFor("the site's page is at http://0.0.0.0:", 1, 30s, true))
        << dashboard.Err();
    // The warning repeats the address as it was given, port 0 included, while the line waited for
    // above carries the real port.
    EXPECT_THAT(dashboard.Err(), HasSubstr("korvat-flash: warning: the site's page at 0.0.0.0:0 "
                                           "is readable by anyone who can reach the port"));
    dashboard.Signal(SIGINT);
    EXPECT_EQ(dashboard.Wait(30s), 0) << dashboard.Err();
}

TEST_F(DashboardProcessTest, BadConfigurationExitsTwoBeforeListeningWithoutThePassword)
{
    // Roles belong to the whole PostgreSQL server and not to one database, so the database's name
    // keeps this one unique.
    const std::string role = "dashboard_" + database_;
    Sql("CREATE ROLE " + role + " LOGIN PASSWORD 'Tr0ub4dor-" + database_ + "' IN ROLE " +
        PASSWORD_LOGIN_ROLE);
    const std::string base = Server().Conninfo(database_, role);
    // A wrong password; the right one but no grant on the attempts.
    for (const std::string& conninfo :
         {base + " password='Tr0ub4dor-wrong'", base + " password='Tr0ub4dor-" + database_ + "'"}) {
        TFileOutputChild dashboard = Start(conninfo, "refused");
        EXPECT_EQ(dashboard.Wait(30s), 2) << dashboard.Err();
        EXPECT_THAT(dashboard.Err(), HasSubstr("korvat-flash: dashboard: central record"));
        EXPECT_THAT(dashboard.Err(), Not(HasSubstr("page is at")));
        // Both passwords begin with the same text, so one search over both streams catches either.
        EXPECT_THAT(dashboard.Err() + dashboard.Out(), Not(HasSubstr("Tr0ub4dor")));
    }
}

TEST_F(DashboardProcessTest, AServerAwayIsAWarningAndThePageSaysSo)
{
    TFileOutputChild dashboard =
        Start("host=" + Server().Folder() + "/nowhere dbname=korvat connect_timeout=1", "away");
    // Unlike a refused login, a server that cannot be reached may come back, so the program warns
    // and serves its page.
    ASSERT_TRUE(dashboard.WaitFor("the site's page is at", 1, 30s, true)) << dashboard.Err();
    EXPECT_THAT(dashboard.Err(), HasSubstr("korvat-flash: warning: central record"));
    httplib::Client client("127.0.0.1", DashboardPort(dashboard.Err()));
    const TJson summary = Get(client, "/api/summary");
    EXPECT_THAT(summary.value("notice", ""), HasSubstr("central record")) << summary.dump();
    // Nothing was ever read, so the list is empty, yet still a list.
    EXPECT_EQ(Get(client, "/api/stations"), TJson::array());
    dashboard.Signal(SIGINT);
    EXPECT_EQ(dashboard.Wait(30s), 0) << dashboard.Err();
}

TEST_F(DashboardProcessTest, AFrozenServerIsSaidOnThePageAndASignalStillStopsIt)
{
    TFileOutputChild dashboard = Start(Conninfo(), "frozen");
    ASSERT_TRUE(dashboard.WaitFor("the site's page is at", 1, 30s, true)) << dashboard.Err();
    httplib::Client client("127.0.0.1", DashboardPort(dashboard.Err()));
    // True before the freeze, so the change below is the freeze's doing. Each default is the
    // opposite of the value hoped for, so a missing field cannot pass.
    EXPECT_TRUE(Get(client, "/api/summary").value("record_answers", false));
    Server().Freeze();
    TJson summary;
    const bool said = Eventually([&] {
        summary = Get(client, "/api/summary");
        return summary.value("record_answers", true) == false;
    });
    EXPECT_TRUE(said) << summary.dump();
    EXPECT_EQ(summary.value("notice", ""), DASHBOARD_NO_ANSWER);
    EXPECT_EQ(Get(client, "/api/stations").size(), 2u) << "what was read before stays";
    dashboard.Signal(SIGINT);
    // Waited for while the server is still frozen, since the point is that a stuck read does not
    // hold up the stop. The status is checked after the thaw.
    const int status = dashboard.Wait(30s);
    Server().Thaw();
    EXPECT_EQ(status, 0) << dashboard.Err();
}

}  // namespace
