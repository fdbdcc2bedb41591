// The page's counters from attempts, at a given moment (the rates' clock is
// the caller's `now`): what counts as what, and what a rate is taken over.

#include "web/web_summary.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// 2026-12-14 at `time` past midnight UTC.
std::chrono::system_clock::time_point On14th(std::chrono::seconds time)
{
    return std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + time;
}

TWebAttempt Ended(const std::string& result, std::chrono::seconds endedAt,
                  const std::string& step = "", std::optional<int> code = std::nullopt)
{
    TWebAttempt a;
    a.startedUtc = WebLogTime(On14th(endedAt - 30s));
    a.endedUtc = result == "running" ? "" : WebLogTime(On14th(endedAt));
    a.result = result;
    a.failedStep = step;
    a.resultCode = code;
    return a;
}

TEST(WebSummaryTest, AnOperatorsStopIsNeitherSuccessNorFailure)
{
    struct TCase {
        const char* result;
        TWebAttemptKind kind;
    } const CASES[] = {
        {"success", TWebAttemptKind::SUCCEEDED},
        {"programming error", TWebAttemptKind::FAILED},
        {"no device", TWebAttemptKind::FAILED},
        {"hung", TWebAttemptKind::FAILED},
        {"cut off", TWebAttemptKind::FAILED},
        {"interrupted", TWebAttemptKind::STOPPED},
        {"refused", TWebAttemptKind::UNCOUNTED},
        {"running", TWebAttemptKind::UNCOUNTED},
    };
    for (const TCase& c : CASES) {
        EXPECT_EQ(WebAttemptKind(Ended(c.result, 9h)), c.kind) << c.result;
    }

    const std::vector<TWebAttempt> today = {
        Ended("success", 9h), Ended("programming error", 9h + 5min, "erase", -1),
        Ended("interrupted", 9h + 10min, "version", -1), Ended("success", 10h)};
    TWebSummary summary;
    WebSummariseToday(today, On14th(10h + 30min), &summary);
    EXPECT_EQ(summary.today.succeeded, 2);
    EXPECT_EQ(summary.today.failed, 1);
    EXPECT_EQ(summary.today.stopped, 1);
    ASSERT_EQ(summary.devicesPerHour.size(), 2u);
    EXPECT_EQ(summary.devicesPerHour[0].hourUtc, "2026-12-14T08:00:00Z");
    EXPECT_EQ(summary.devicesPerHour[0].stopped, 0);
    EXPECT_EQ(summary.devicesPerHour[1].hourUtc, "2026-12-14T09:00:00Z");
    EXPECT_EQ(summary.devicesPerHour[1].stopped, 1);
    EXPECT_EQ(summary.devicesPerHour[1].failed, 1);
    // The stop is no failure of the version step.
    ASSERT_EQ(summary.failures.size(), 1u);
    EXPECT_EQ(summary.failures[0].step, "erase");
}

TEST(WebSummaryTest, RatesAreTakenOverTheLastWindowOrSinceTheStart)
{
    // Four devices ended between 09:00 and 10:00, one stopped, one running.
    const std::vector<TWebAttempt> attempts = {
        Ended("success", 8h + 50min), Ended("success", 9h + 10min),
        Ended("programming error", 9h + 20min), Ended("success", 9h + 40min),
        Ended("success", 10h), Ended("interrupted", 9h + 50min), Ended("running", 9h + 55min)};
    const auto midnight = On14th(0s);
    struct TCase {
        const char* name;
        std::chrono::system_clock::time_point from;
        std::chrono::system_clock::time_point now;
        std::optional<double> rate;
    } const CASES[] = {
        // 09:00 to 10:00: not since midnight, which would give 0.4 an hour.
        {"the last hour of the day", midnight, On14th(10h), 4.0},
        // The line stopped at 10:00: the rate falls as the clock goes on.
        {"half an hour after the last", midnight, On14th(10h + 30min), 2.0},
        {"an hour after the last", midnight, On14th(11h + 1min), 0.0},
        // A station started at 09:30: its own half hour, two devices.
        {"since a later start", On14th(9h + 30min), On14th(10h), 4.0},
        {"under a minute since the start", On14th(10h), On14th(10h) + 30s, std::nullopt},
    };
    for (const TCase& c : CASES) {
        const std::optional<double> rate = WebRecentRate(attempts, c.from, c.now);
        ASSERT_EQ(rate.has_value(), c.rate.has_value()) << c.name;
        if (rate) {
            EXPECT_NEAR(*rate, *c.rate, 1e-9) << c.name;
        }
    }
}

}  // namespace
