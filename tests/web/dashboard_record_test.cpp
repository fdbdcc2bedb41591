// The whole site's page against a real PostgreSQL as the record grows: the
// counts the server makes give what the page gave when it read all of
// today's rows, first and after later uploads, and a poll reads as many
// rows over 50,000 attempts as over 5,000.

#include "web/dashboard_model.h"
#include "web/web_json.h"
#include "web/web_summary.h"

#include "support/postgres_server.h"
#include "support/site_rows.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <tuple>

namespace {

using TJson = nlohmann::json;
using namespace std::chrono_literals;

const ::testing::Environment* const server =
    ::testing::AddGlobalTestEnvironment(new TPostgresEnvironment);

// 2026-12-14 at `time` UTC.
std::chrono::system_clock::time_point On14th(std::chrono::seconds time)
{
    using namespace std::chrono;
    return sys_days{year{2026} / December / 14} + time;
}

// The page's summary and stations as they were made from every row of
// today and the latest DASHBOARD_LATEST, read whole: what the server's
// counts must give.
TJson PageFromRows(TCentralLog& log, std::chrono::system_clock::time_point started,
                   std::chrono::system_clock::time_point now)
{
    const std::string day = WebUtcDay(now, nullptr);
    TCentralFilter today;
    today.since = day;
    TCentralFilter latest;
    latest.latest = DASHBOARD_LATEST;
    std::vector<TWebAttempt> attempts;
    std::set<std::string> seen;
    for (const TCentralFilter& filter : {today, latest}) {
        TResult<std::vector<TCentralAttempt>> rows = log.Read(filter);
        EXPECT_TRUE(rows) << CentralText(rows);
        for (const TCentralAttempt& row : rows ? rows.Value() : std::vector<TCentralAttempt>{}) {
            if (seen.insert(row.record.uuid).second) {
                TWebAttempt attempt{row.record};
                attempt.stationName = row.stationName;
                attempts.push_back(attempt);
            }
        }
    }
    std::sort(attempts.begin(), attempts.end(), [](const TWebAttempt& a, const TWebAttempt& b) {
        return std::tie(a.startedUtc, a.stationName, a.id) >
               std::tie(b.startedUtc, b.stationName, b.id);
    });
    TWebSummary summary;
    std::vector<TWebAttempt> counted;
    const std::string since = WebLogTime(started);
    const std::string runningSince = WebLogTime(now - DASHBOARD_RUNNING_MOST);
    std::map<std::string, TWebStationRow> stations;
    std::map<std::string, std::vector<TWebAttempt>> stationsToday;
    for (const TWebAttempt& a : attempts) {
        const bool counts = WebAttemptCounts(a);
        if (counts && a.startedUtc >= day) {
            counted.push_back(a);
            stationsToday[a.stationName].push_back(a);
        }
        if (counts && a.endedUtc >= since) {
            WebCount(a, &summary.sinceStart);
        }
        TWebStationRow& row = stations[a.stationName];
        if (row.station.empty()) {
            row.station = a.stationName;
            row.host = a.host;
            row.imageName = a.imageName;
            row.imageSha256 = a.imageSha256;
        }
        row.lastSeenUtc = std::max({row.lastSeenUtc, a.startedUtc, a.endedUtc});
        if (counts && a.startedUtc >= day) {
            WebCount(a, &row.today);
        }
        if (a.result == "running" && a.startedUtc >= runningSince) {
            ++row.running;
        }
    }
    summary.sinceStart.devicesPerHour = WebRecentRate(attempts, started, now);
    WebSummariseToday(counted, now, &summary);
    std::vector<TWebStationRow> rows;
    for (auto& [name, row] : stations) {
        row.today.devicesPerHour = WebRecentRate(
            stationsToday[name], std::chrono::floor<std::chrono::days>(now), now);
        rows.push_back(row);
    }
    return {{"summary", WebJson(TWebStation{}, summary)}, {"stations", WebJson(rows)}};
}

TJson PageFromModel(const TDashboardModel& model)
{
    return {{"summary", WebJson(TWebStation{}, model.Summary())},
            {"stations", WebJson(model.Stations())}};
}

// A row of `station` that started at `started` and ended `seconds` later
// with `result` (none: still running), failed at `step` with `code`.
TCentralAttempt Row(int n, const std::string& station, const std::string& started,
                    const std::string& ended, const std::string& result,
                    const std::string& step = "", std::optional<int> code = std::nullopt)
{
    TCentralAttempt a = SiteRow(n, station, "pc-" + station, true, started);
    a.record.endedUtc = ended;
    a.record.result = result;
    a.record.failedStep = step;
    a.record.resultCode = code;
    return a;
}

struct TCase {
    const char* name;
    std::vector<TCentralAttempt> first;  // in the record before the first read
    std::vector<TCentralAttempt> later;  // uploaded before the second
    std::chrono::seconds started;        // the dashboard's start, on the 14th
    std::chrono::seconds now;            // the first read's clock; the second's is a minute on
};

std::vector<TCase> Cases()
{
    const std::string ok = "success";
    const std::string error = "programming error";
    return {
        {"an empty day", {}, {}, 9h, 12h},
        {"only yesterday's",
         {Row(1, "a", "2026-12-13T22:00:00Z", "2026-12-13T22:00:26Z", ok),
          Row(2, "a", "2026-12-13T23:00:00Z", "2026-12-13T23:00:26Z", error, "erase", -1)},
         {},
         -3h,
         12h},
        {"one station",
         {Row(1, "a", "2026-12-14T09:01:00Z", "2026-12-14T09:01:26Z", ok),
          Row(2, "a", "2026-12-14T11:30:00Z", "2026-12-14T11:30:26Z", ok),
          Row(3, "a", "2026-12-14T11:58:00Z", "", "running")},
         {Row(4, "a", "2026-12-14T12:00:10Z", "2026-12-14T12:00:36Z", ok)},
         9h,
         12h},
        {"failures at several steps",
         {Row(1, "a", "2026-12-14T10:00:00Z", "2026-12-14T10:00:26Z", error, "erase", -1),
          Row(2, "b", "2026-12-14T10:01:00Z", "2026-12-14T10:01:26Z", error, "erase", -1),
          Row(3, "a", "2026-12-14T10:02:00Z", "2026-12-14T10:02:26Z", error, "program", -3),
          Row(4, "b", "2026-12-14T10:03:00Z", "2026-12-14T10:03:26Z", "hung", "program"),
          Row(5, "a", "2026-12-14T10:04:00Z", "2026-12-14T10:04:26Z", "no device"),
          Row(6, "b", "2026-12-14T10:05:00Z", "2026-12-14T10:05:26Z", "interrupted", "eeprom"),
          Row(7, "a", "2026-12-14T10:06:00Z", "2026-12-14T10:06:26Z", "refused"),
          Row(8, "b", "2026-12-14T10:07:00Z", "2026-12-14T10:07:26Z", ok)},
         {Row(9, "b", "2026-12-14T10:08:00Z", "2026-12-14T10:08:26Z", error, "program", -3),
          Row(10, "c", "2026-12-14T10:09:00Z", "2026-12-14T10:09:26Z", "cut off", "verify")},
         9h,
         10h + 30min},
        {"a dashboard started within the hour",
         {Row(1, "a", "2026-12-14T11:19:50Z", "2026-12-14T11:20:16Z", ok),
          Row(2, "b", "2026-12-14T11:34:40Z", "2026-12-14T11:35:06Z", error, "erase", -1),
          Row(3, "a", "2026-12-14T11:37:00Z", "2026-12-14T11:37:26Z", ok),
          Row(4, "b", "2026-12-14T11:39:40Z", "2026-12-14T11:40:00Z", ok),
          Row(5, "a", "2026-12-14T11:50:00Z", "2026-12-14T11:50:26Z", "interrupted")},
         {Row(6, "b", "2026-12-14T11:59:50Z", "2026-12-14T12:00:16Z", ok),
          Row(7, "a", "2026-12-14T11:36:00Z", "2026-12-14T11:36:26Z", ok)},
         11h + 35min + 6s,
         12h},
        {"across midnight and the hours",
         {Row(1, "a", "2026-12-13T23:59:50Z", "2026-12-14T00:00:16Z", ok),
          Row(2, "b", "2026-12-13T23:59:59Z", "", "running"),
          Row(3, "a", "2026-12-14T00:00:00Z", "2026-12-14T00:00:26Z", error, "erase", -1),
          Row(4, "b", "2026-12-14T00:59:59Z", "2026-12-14T01:00:25Z", ok),
          Row(5, "a", "2026-12-14T01:00:00Z", "", "running"),
          // Left running long ago by a station that was killed.
          Row(6, "c", "2026-12-14T00:10:00Z", "", "running")},
         // The row running at 01:00 ends; a late upload of a row from 00:30.
         {Row(5, "a", "2026-12-14T01:00:00Z", "2026-12-14T01:00:26Z", ok),
          Row(7, "c", "2026-12-14T00:30:00Z", "2026-12-14T00:30:26Z", error, "erase", -2)},
         -1h,
         1h + 20min},
    };
}

class DashboardRecordTest : public TFreshDatabaseTest {
protected:
    void SetUp() override
    {
        TFreshDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(log_.Connect(Conninfo()));
        ASSERT_TRUE(log_.EnsureSchema());
    }

    // Stores the rows; a row whose uuid was given before keeps it.
    void Store(std::vector<TCentralAttempt> rows)
    {
        for (TCentralAttempt& row : rows) {
            auto [at, added] =
                uuids_.try_emplace({row.stationName, row.record.id}, row.record.uuid);
            row.record.uuid = at->second;
        }
        ASSERT_TRUE(log_.Upsert(rows));
    }

    void Fill(int count);

    TCentralLog log_;
    std::map<std::pair<std::string, std::int64_t>, std::string> uuids_;
};

TEST_F(DashboardRecordTest, TheServersCountsGiveWhatTodaysRowsGaveFirstAndAfterLaterUploads)
{
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        Sql("TRUNCATE attempts");
        uuids_.clear();
        Store(c.first);
        TDashboardModel model(On14th(c.started));
        ASSERT_TRUE(model.Refresh(log_, On14th(c.now)));
        EXPECT_EQ(PageFromModel(model), PageFromRows(log_, On14th(c.started), On14th(c.now)));
        Store(c.later);
        ASSERT_TRUE(model.Refresh(log_, On14th(c.now + 1min)));
        EXPECT_EQ(PageFromModel(model),
                  PageFromRows(log_, On14th(c.started), On14th(c.now + 1min)));
    }
}

TEST_F(DashboardRecordTest, ANewDayCountsAfreshAndYesterdaysStationsKeepTheirRows)
{
    Store({Row(1, "a", "2026-12-14T23:00:00Z", "2026-12-14T23:00:26Z", "success")});
    TDashboardModel model(On14th(22h));
    ASSERT_TRUE(model.Refresh(log_, On14th(23h + 30min)));
    EXPECT_EQ(model.Summary().today.succeeded, 1);
    Store({Row(2, "b", "2026-12-15T00:10:00Z", "2026-12-15T00:10:26Z", "success")});
    ASSERT_TRUE(model.Refresh(log_, On14th(24h + 20min)));
    EXPECT_EQ(PageFromModel(model), PageFromRows(log_, On14th(22h), On14th(24h + 20min)));
    EXPECT_EQ(model.Summary().today.succeeded, 1);
    EXPECT_EQ(model.Stations().size(), 2u);
}

// `count` attempts of today before noon, stored an hour ago as a day's
// rows are: every 480 rows hold each of 10 stations, each hour from
// midnight and four outcomes once, and the next 480 start ten minutes on,
// so that 5,000 rows hold the same groups as 50,000.
void DashboardRecordTest::Fill(int count)
{
    Sql("INSERT INTO attempts (id, station_name, journal_id, started_utc, ended_utc, host,"
        " image_name, image_sha256, serial, result, failed_step, result_code, attempts)"
        " SELECT gen_random_uuid(), 'bench-' || (i % 10), i,"
        " to_char(timestamp '2026-12-14' + ((i / 10) % 12) * interval '1 hour'"
        "   + ((i / 480) % 6 * 600 + (i / 2880) % 500) * interval '1 second',"
        "   'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'),"
        " to_char(timestamp '2026-12-14' + ((i / 10) % 12) * interval '1 hour'"
        "   + ((i / 480) % 6 * 600 + (i / 2880) % 500 + 26) * interval '1 second',"
        "   'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'),"
        " 'pc-' || (i % 10), 'embedded', '9c1f', 'KV' || i,"
        " (ARRAY['success', 'programming error', 'hung', 'interrupted'])[(i / 120) % 4 + 1],"
        " CASE WHEN (i / 120) % 4 = 1 THEN 'erase' END, CASE WHEN (i / 120) % 4 = 1 THEN -1 END, 1"
        " FROM generate_series(1, " +
        std::to_string(count) +
        ") AS i;"
        "UPDATE attempts SET received_utc = now() - interval '1 hour'");
}

TEST_F(DashboardRecordTest, APollReadsAsManyRowsOverFiftyThousandAttemptsAsOverFiveThousand)
{
    std::vector<long> first;
    std::vector<long> later;
    for (const int count : {5000, 50000}) {
        SCOPED_TRACE(count);
        Sql("TRUNCATE attempts");
        Fill(count);
        TDashboardModel model(On14th(9h));
        ASSERT_TRUE(model.Refresh(log_, On14th(12h)));
        first.push_back(model.RowsRead());
        // A poll with nothing new, and one after a station's upload.
        ASSERT_TRUE(model.Refresh(log_, On14th(12h) + 3s));
        later.push_back(model.RowsRead());
        Store({Row(count + 1, "bench-1", "2026-12-14T12:00:01Z", "2026-12-14T12:00:27Z",
                   "success")});
        ASSERT_TRUE(model.Refresh(log_, On14th(12h) + 6s));
        later.push_back(model.RowsRead());
        EXPECT_EQ(model.Summary().today.succeeded + model.Summary().today.failed +
                      model.Summary().today.stopped,
                  count + 1);
    }
    EXPECT_EQ(first[0], first[1]);
    EXPECT_EQ(later[0], later[2]);
    EXPECT_EQ(later[1], later[3]);
    // A later read: what changed and the counts of the last minutes, not
    // the day's rows (nor the latest DASHBOARD_LATEST again).
    EXPECT_LT(later[1], 100);
}

}  // namespace
