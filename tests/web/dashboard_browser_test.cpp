// The whole site's page in a real browser: korvat-flash dashboard over a
// real PostgreSQL holding three stations' attempts of today, looked at by
// tests/web/dashboard_browser.py in a headless chromium, which saves a
// screenshot of it.

#include "support/child_process.h"
#include "support/file_output_child.h"
#include "support/postgres_server.h"
#include "support/site_rows.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace {

using namespace std::chrono_literals;

// Initialising this constant registers the environment before main() runs the tests; googletest
// then owns the object and deletes it.
const ::testing::Environment* const server =
    ::testing::AddGlobalTestEnvironment(new TPostgresEnvironment);

// Today (UTC) at hh:mm, as the log writes it.
std::string TodayAt(int hour, int minute)
{
    using namespace std::chrono;
    // system_clock counts from the Unix epoch in UTC, so flooring to days gives the UTC date
    // whatever the machine's time zone.
    const year_month_day day{floor<days>(system_clock::now())};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:00Z", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()), hour,
                  minute);
    return text;
}

class DashboardBrowser : public TFreshDatabaseTest {};

TEST_F(DashboardBrowser, ThePageHasARowPerStationAndShowsEveryValueAsText)
{
    std::vector<TCentralAttempt> rows;
    int n = 0;
    // n numbers the row and also sets its minute, so bench-a's two attempts in hour 1 start apart,
    // at 01:02 and 01:03.
    const auto add = [&](const std::string& station, const std::string& host, bool ok, int hour) {
        ++n;
        rows.push_back(SiteRow(n, station, host, ok, TodayAt(hour, n % 60)));
    };
    for (int hour : {0, 1, 1, 2}) {
        add("bench-a", "pc-1", true, hour);
    }
    add("bench-b", "pc-2", true, 0);
    add("bench-b", "pc-2", false, 1);
    add("bench-b", "pc-2", true, 2);
    // A station name that is markup: put into the page as HTML it would become an image whose
    // failed load runs the script.
    add("<img src=x onerror=alert(1)>", "pc-3", false, 2);
    // bench-b has one under way now.
    using namespace std::chrono;
    const hh_mm_ss<minutes> now{floor<minutes>(system_clock::now() -
                                               floor<days>(system_clock::now()))};
    TCentralAttempt running =
        SiteRow(++n, "bench-b", "pc-2", true,
                TodayAt(static_cast<int>(now.hours().count()),
                        static_cast<int>(now.minutes().count())));
    // An attempt under way has no end time yet, so what SiteRow filled in for a finished one is
    // replaced.
    running.record.endedUtc.clear();
    running.record.result = "running";
    rows.push_back(running);
    TCentralLog owner;
    ASSERT_TRUE(owner.Connect(Conninfo()));
    ASSERT_TRUE(owner.EnsureSchema());
    ASSERT_TRUE(owner.Upsert(rows));

    TFileOutputChild dashboard({KORVAT_FLASH_PATH, "dashboard", "--central", Conninfo(), "--http",
                                "0"},
                               {{"KORVAT_CENTRAL", ""}}, TestPath("dashboard.out"),
                               TestPath("dashboard.err"));
    // Port 0 lets the system pick a free port; the number is known only once this message is out,
    // so the wait precedes reading it.
    ASSERT_TRUE(dashboard.WaitFor("the site's page is at", 1, 30s, true)) << dashboard.Err();
    const std::string url =
        "http://127.0.0.1:" + std::to_string(DashboardPort(dashboard.Err())) + "/";
    const TChildResult browser =
        RunChild({KORVAT_PYTHON3, KORVAT_DASHBOARD_BROWSER, url, KORVAT_DASHBOARD_SCREENSHOT},
                 {}, 90s);
    // Stopped before the browser's result is judged, so the clean exit is checked even when the
    // test is then skipped.
    dashboard.Signal(SIGTERM);
    EXPECT_EQ(dashboard.Wait(30s), 0) << dashboard.Err();
    // Status 77 from the script means skip, with its output as the reason; tested first, since the
    // check for 0 below would fail on it.
    if (browser.status == 77) {
        GTEST_SKIP() << browser.out;
    }
    EXPECT_EQ(browser.status, 0) << browser.out << browser.err;
}

}  // namespace
