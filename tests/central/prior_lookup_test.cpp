// A station's questions about prior upgrades against a real PostgreSQL
// server: the latest success of the station's image at any station, learnt
// as the record changes, never the asking attempt's own row, none while
// the server is away, and a cost that does not grow with the record.

#include "station/prior_lookup.h"

#include "support/central_fill.h"
#include "support/eventually.h"
#include "support/postgres_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

const ::testing::Environment* const server =
    ::testing::AddGlobalTestEnvironment(new TPostgresEnvironment);

TCentralAttempt Success(const std::string& serial, const std::string& sha,
                        const std::string& ended, const std::string& station = "bench-2")
{
    TCentralAttempt a;
    a.record.uuid = NewAttemptUuid();
    a.record.startedUtc = ended;
    a.record.endedUtc = ended;
    a.record.host = "pc4";
    a.record.imageSha256 = sha;
    a.record.serial = serial;
    a.record.result = "success";
    a.stationName = station;
    return a;
}

class PriorLookupTest : public TFreshDatabaseTest {
protected:
    void SetUp() override
    {
        TFreshDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(other_.Connect(Conninfo()));
        ASSERT_TRUE(other_.EnsureSchema());
    }
    void TearDown() override
    {
        lookup_.Stop();
        if (TPostgresEnvironment::Shared() != nullptr && !Server().Running()) {
            std::string why;
            EXPECT_TRUE(Server().Start(&why)) << why;
        }
        TFreshDatabaseTest::TearDown();
    }

    void Start(const std::string& sha = "ab", double refreshSeconds = 0.05)
    {
        ASSERT_TRUE(lookup_.Start({Conninfo(), sha, refreshSeconds, 0.02}));
    }
    // The answer once the question about `serial` has been answered: asked
    // until two answers in a row agree after a refresh.
    std::optional<TPriorUpgrade> Answer(const std::string& serial)
    {
        std::optional<TPriorUpgrade> answer = lookup_.Ask(serial);
        // A question after the refresh time asks again; the one after it
        // sees that answer.
        for (int i = 0; i < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            answer = lookup_.Ask(serial);
        }
        return answer;
    }

    TCentralLog other_;  // the other stations, straight to the record
    TCentralPriorLookup lookup_;
};

TEST_F(PriorLookupTest, KnowsTheLatestSuccessOfTheImageAtAnyStationAndLearnsNewOnes)
{
    ASSERT_TRUE(other_.Upsert({Success("KV9", "ab", "2026-12-19T10:11:12Z"),
                               Success("KV9", "ab", "2026-12-18T08:00:00Z"),
                               Success("KV8", "cd", "2026-12-19T10:11:12Z")}));
    Start();
    ASSERT_TRUE(Eventually([&] { return lookup_.Ask("KV9").has_value(); }));
    EXPECT_EQ(PriorUpgradeText(*lookup_.Ask("KV9")), "bench-2 on pc4 at 2026-12-19T10:11:12Z")
        << "the latest";
    EXPECT_FALSE(Answer("KV8")) << "another image";
    EXPECT_FALSE(Answer("KV7"));
    // One stored later is learnt at a later question.
    ASSERT_TRUE(other_.Upsert({Success("KV7", "ab", "2026-12-19T11:00:00Z")}));
    EXPECT_TRUE(Eventually([&] { return lookup_.Ask("KV7").has_value(); }));
}

TEST_F(PriorLookupTest, AnAttemptThatEndedAfterTheQuestionIsNotItsPrior)
{
    Start();
    EXPECT_FALSE(lookup_.Ask("KV5"));
    // The asking attempt's own end, uploaded while its question was under
    // way: a year ahead, as any later end compares.
    ASSERT_TRUE(other_.Upsert({Success("KV5", "ab", "2099-01-01T00:00:00Z", "bench-a")}));
    EXPECT_FALSE(Answer("KV5"));
}

TEST_F(PriorLookupTest, WhileTheServerIsAwayTheAnswerIsNoneAndItAsksAgainLater)
{
    ASSERT_TRUE(other_.Upsert({Success("KV9", "ab", "2026-12-19T10:11:12Z")}));
    Server().Stop();
    Start();
    EXPECT_FALSE(Answer("KV9"));
    std::string why;
    ASSERT_TRUE(Server().Start(&why)) << why;
    EXPECT_TRUE(Eventually([&] { return lookup_.Ask("KV9").has_value(); }));
}

TEST_F(PriorLookupTest, WithoutAnImageNothingIsAsked)
{
    ASSERT_TRUE(other_.Upsert({Success("KV9", "ab", "2026-12-19T10:11:12Z")}));
    Start("");
    EXPECT_FALSE(Answer("KV9"));
    EXPECT_EQ(lookup_.RowsRead(), 0);
}

// The questions read as many rows from a record of 5,000 attempts as from
// one of 50,000: one row a device that had the image, none for the rest,
// whatever else the record holds.
TEST_F(PriorLookupTest, TheRowsReadDoNotGrowWithTheRecord)
{
    TCentralFillOptions options;
    options.firstImageSha256 = "ab";
    std::vector<std::string> serials = {"KV-never-seen"};
    for (long long row = 1; row <= 40; ++row) {
        serials.push_back(CentralFillSerial(options, row * 97));
    }
    for (const long long rows : {5000LL, 45000LL}) {
        std::string why;
        ASSERT_TRUE(FillCentralAttempts(Conninfo(), rows, options, &why)) << why;
        options.firstRow += rows;
        const TResult<std::vector<TCentralAttempt>> had =
            other_.LatestSuccesses(serials, "ab", "9999");
        ASSERT_TRUE(had) << CentralText(had);
        const std::int64_t expected = static_cast<std::int64_t>(had.Value().size());
        ASSERT_GT(expected, 10);
        lookup_.Stop();
        Start("ab", 3600.0);  // each serial asked once
        ASSERT_TRUE(Eventually([&] {
            std::int64_t known = 0;
            for (const std::string& serial : serials) {
                known += lookup_.Ask(serial).has_value() ? 1 : 0;
            }
            return known == expected;
        }));
        // One row a device that had the image, none for the others.
        EXPECT_EQ(lookup_.RowsRead(), expected) << rows;
    }
}

TEST_F(PriorLookupTest, TheCacheHoldsABoundedNumberOfSerials)
{
    Start();
    for (std::size_t i = 0; i < 3 * PRIOR_CACHE_SERIALS; ++i) {
        (void)lookup_.Ask("KV" + std::to_string(i));
    }
    ASSERT_TRUE(other_.Upsert({Success("KV0", "ab", "2026-12-19T10:11:12Z")}));
    // The first serial was pushed out long ago; asked again, it is a new
    // question and has its answer.
    EXPECT_TRUE(Eventually([&] { return lookup_.Ask("KV0").has_value(); }));
}

}  // namespace
