// The generated central record (support/central_fill.h) is what the
// benches and the scale tests take it for: as many rows as asked, today's
// share today, UUIDs unique, serials repeating, and rows the record's own
// reader takes.

#include "station/central_log.h"

#include "support/central_fill.h"
#include "support/postgres_server.h"

#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

const ::testing::Environment* const server =
    ::testing::AddGlobalTestEnvironment(new TPostgresEnvironment);

class CentralFillTest : public TFreshDatabaseTest {
protected:
    void SetUp() override
    {
        TFreshDatabaseTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(log_.Connect(Conninfo()));
        ASSERT_TRUE(log_.EnsureSchema());
    }

    // The one value `sql` gives.
    std::string Value(const std::string& sql)
    {
        std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdb(Conninfo().c_str()),
                                                       &PQfinish);
        PGresult* result = PQexec(conn.get(), sql.c_str());
        EXPECT_EQ(PQresultStatus(result), PGRES_TUPLES_OK) << PQerrorMessage(conn.get());
        std::string value = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
        PQclear(result);
        return value;
    }

    TCentralLog log_;
};

TEST_F(CentralFillTest, GivesTheRowsAskedForWithTodaysShareToday)
{
    TCentralFillOptions options;
    options.todayCount = 300;
    options.firstImageSha256 = "9c1f";
    std::string why;
    ASSERT_TRUE(FillCentralAttempts(Conninfo(), 2000, options, &why)) << why;

    EXPECT_EQ(Value("SELECT count(*) FROM attempts"), "2000");
    EXPECT_EQ(Value("SELECT count(DISTINCT id) FROM attempts"), "2000");
    EXPECT_EQ(Value("SELECT count(DISTINCT station_name) FROM attempts"), "50");
    EXPECT_EQ(Value("SELECT count(*) FROM attempts WHERE started_utc >= "
                    "to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD')"),
              "300");
    // Nothing starts in the future, and the old rows go back about a year.
    EXPECT_EQ(Value("SELECT count(*) FROM attempts WHERE started_utc > "
                    "to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"),
              "0");
    EXPECT_EQ(Value("SELECT min(started_utc) < to_char(now() - interval '360 days', 'YYYY-MM-DD') "
                    "FROM attempts"),
              "t");
    // Serial numbers repeat: one row in five has an earlier row's.
    EXPECT_EQ(Value("SELECT count(DISTINCT serial) FROM attempts"), "1600");
    EXPECT_GT(std::stoi(Value("SELECT count(*) FROM attempts WHERE image_sha256 = '9c1f'")),
              1000);
    EXPECT_GT(std::stoi(Value("SELECT count(DISTINCT image_sha256) FROM attempts")), 1);
}

TEST_F(CentralFillTest, NamesTheSerialsItGaveAndReadsBackThroughTheRecord)
{
    TCentralFillOptions options;
    std::string why;
    ASSERT_TRUE(FillCentralAttempts(Conninfo(), 100, options, &why)) << why;
    options.firstRow = 101;
    ASSERT_TRUE(FillCentralAttempts(Conninfo(), 100, options, &why)) << why;

    EXPECT_EQ(Value("SELECT count(DISTINCT (station_name, journal_id)) FROM attempts"), "200");
    // Row 10 repeats row 2's serial, and nothing else has it.
    EXPECT_EQ(CentralFillSerial(options, 10), CentralFillSerial(options, 2));
    EXPECT_NE(CentralFillSerial(options, 11), CentralFillSerial(options, 2));
    TCentralFilter filter;
    filter.serial = CentralFillSerial(options, 2);
    const TResult<std::vector<TCentralAttempt>> twice = log_.Read(filter);
    ASSERT_TRUE(twice) << CentralText(twice);
    ASSERT_EQ(twice.Value().size(), 2U);
    EXPECT_EQ(twice.Value().front().record.serial, "KF00000002");
    const TResult<std::vector<TCentralAttempt>> all = log_.Read({});
    ASSERT_TRUE(all) << CentralText(all);
    EXPECT_EQ(all.Value().size(), 200U);
}

}  // namespace
