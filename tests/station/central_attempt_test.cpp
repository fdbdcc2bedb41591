// The central record's table is the journal's, made from one column table:
// a journal column that is exported reaches the central record, and every
// value comes back as it went.

#include "station/central_attempt.h"

#include "support/site_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Names(const nlohmann::ordered_json& object)
{
    std::vector<std::string> names;
    for (const auto& member : object.items()) {
        names.push_back(member.key());
    }
    return names;
}

}  // namespace

TEST(CentralAttempt, HoldsWhatItAddsThenEveryExportedJournalColumnButTheKey)
{
    std::vector<std::string> expected = {"id", "station_name", "journal_id"};
    for (int i = 0; i < ATTEMPT_LOG_COLUMN_COUNT; ++i) {
        const std::string name = ATTEMPT_LOG_COLUMNS[i].name;
        if (ATTEMPT_LOG_COLUMNS[i].exported && name != "id") {
            expected.push_back(name);
        }
    }
    std::vector<std::string> names;
    for (const TCentralColumn& column : CentralColumns()) {
        names.push_back(column.name);
    }
    EXPECT_EQ(names, expected);
}

TEST(CentralAttempt, EveryValueComesBackAsItWent)
{
    // Every value known, some beyond 32 bits.
    TCentralAttempt ended = SiteRow(7, "bench-a", "pc-1", false, "2026-12-14T09:58:31Z");
    ended.record.bytesSent = 20000000000;
    ended.record.signal = 9;
    // Running: the unknowns stay unknown.
    TCentralAttempt running;
    running.stationName = "bench-b";
    running.record.id = 8;
    running.record.uuid = "u";
    running.record.startedUtc = "2026-12-14T10:02:00Z";
    running.record.result = "running";
    for (const TCentralAttempt& sent : {ended, running}) {
        SCOPED_TRACE(sent.record.result);
        TCentralAttempt read;
        for (const TCentralColumn& column : CentralColumns()) {
            column.set(&read, column.get(sent));
        }
        EXPECT_EQ(read, sent);
    }
}

TEST(CentralAttempt, ExportsTheJournalsMembersThenStationAndUuid)
{
    std::vector<std::string> expected = Names(StationLogObject({}));
    expected.push_back("station_name");
    expected.push_back("uuid");
    TCentralAttempt attempt;
    attempt.stationName = "bench-a";
    attempt.record.uuid = "u-1";
    const nlohmann::ordered_json object = CentralAttemptObject(attempt);
    EXPECT_EQ(Names(object), expected);
    EXPECT_EQ(object["station_name"], "bench-a");
    EXPECT_EQ(object["uuid"], "u-1");
    EXPECT_EQ(AttemptCsvHeader(object).substr(0, 3), "id,");
}
