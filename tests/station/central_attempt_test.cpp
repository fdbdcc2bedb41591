// The central record's table is the journal's, made from one column table:
// a journal column that is exported reaches the central record, and every
// value comes back as it went.

#include "station/central_attempt.h"

#include "support/export_object_csv.h"
#include "support/site_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include <string>
#include <vector>

namespace {

// The keys come back in the order they were added, since ordered_json keeps insertion order.
// Comparing two such lists checks the order of the members as well as their presence.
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
    // The central table has an `id` of its own, so the loop passes over the journal column of that
    // name; without the test on `name` the expected list would hold `id` twice.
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
    // 20000000000 is above 2^32 (4294967296): a getter or setter that went through 32 bits would
    // bring back 2820130816 and fail the comparison.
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
        // Each round starts from a default record, so nothing carries over from the one before. A
        // value that a column fails to carry stays at its default, and differs from what was sent.
        TCentralAttempt read;
        for (const TCentralColumn& column : CentralColumns()) {
            column.set(&read, column.get(sent));
        }
        EXPECT_EQ(read, sent);
    }
}

TEST(CentralAttempt, ExportsTheJournalsMembersThenStationAndUuid)
{
    // The expected names come from a default record and are compared with those of another one, so
    // the set of members may not depend on which values are known.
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

// The CSV lines are written straight from the records; they are the bytes
// of the JSON Lines export's object read member by member as a CSV line
// (support/export_object_csv.h), in every case that quoting, numbers,
// unknowns and the signing columns can differ in.
TEST(CentralAttempt, CsvLinesAreTheBytesOfTheExportObjects)
{
    // Each call builds a new record, so a case can change its own copy without touching the
    // others.
    const auto plain = [] { return SiteRow(3, "bench-a", "pc-1", true, "2026-12-14T09:58:00Z"); };
    struct TCase {
        const char* name;
        TCentralAttempt attempt;
    };
    std::vector<TCase> cases;
    cases.push_back({"every value unknown", {}});
    cases.push_back({"a success", plain()});
    cases.push_back({"a failure", SiteRow(4, "bench-a", "pc-1", false, "2026-12-14T10:00:00Z")});
    // Each special character gets a column of its own, and the station name mixes a comma with
    // quotes, so a writer that overlooks one of them differs in a column that can be told apart.
    TCentralAttempt quoted = plain();
    quoted.record.serial = "KV\"4\"";
    quoted.record.imageName = "a,b.hex";
    quoted.record.failedStep = "line\nbreak";
    quoted.record.place = "cr\rhere";
    quoted.record.slotLabel = "\"";
    quoted.stationName = "bench, \"north\"";
    cases.push_back({"quotes, commas and line ends", quoted});
    TCentralAttempt foreign = plain();
    foreign.record.host = "Prüfplatz-Ω";
    // 0xE9 would open a three-byte UTF-8 sequence, but the string ends there. The JSON library
    // stores such bytes unchecked and looks at them only when it dumps text.
    foreign.record.serial = "KV\xE9";  // Latin-1, not UTF-8
    foreign.stationName = "станция";
    cases.push_back({"non-ASCII", foreign});
    TCentralAttempt extremes = plain();
    // INT64_MIN has no positive counterpart in 64 bits, so a writer that negates a number before
    // printing its digits would overflow here.
    extremes.record.id = INT64_MIN;
    extremes.record.bytesSent = INT64_MAX;
    extremes.record.bytesReceived = -1;
    extremes.record.failedAddress = -0x240;
    extremes.record.exitStatus = INT32_MIN;
    extremes.record.resultCode = INT32_MAX;
    extremes.record.signal = 0;
    extremes.record.attempts = -3;
    cases.push_back({"negative and huge integers", extremes});
    // 0.0005 and 0.0015 have no exact binary form, so their rounding can differ between two ways
    // of formatting. -0.0 differs from 0.0 only in its sign, and NaN and infinity have no JSON
    // number at all.
    for (const double duration : {26.369, 0.1, 0.0, -0.0, 0.0005, 0.0015, -1.25, 123456789.987654,
                                  1e20, 1e300, std::nan(""), HUGE_VAL}) {
        TCentralAttempt timed = plain();
        timed.record.durationSeconds = duration;
        cases.push_back({"a duration", timed});
    }
    TCentralAttempt open = plain();
    open.record.endedUtc.clear();
    open.record.durationSeconds = 3.5;  // not exported: it has no end
    cases.push_back({"running", open});
    TCentralAttempt signedOne = plain();
    signedOne.record.imageRelease = "korvat-firmware 1V04";
    signedOne.record.imageKeyId = "RWQ,key";
    cases.push_back({"signed", signedOne});
    // Starts from the signed case, so the release and key stay set beside the downgrade.
    TCentralAttempt downgraded = signedOne;
    downgraded.record.downgradedFrom = "korvat-firmware \"1V05\"";
    cases.push_back({"signed, downgraded", downgraded});

    for (const TCase& each : cases) {
        // Both settings run for every case, so signed records are also written without the signing
        // columns, and unsigned ones with them.
        for (const bool signing : {false, true}) {
            SCOPED_TRACE(std::string(each.name) + (signing ? ", signing columns" : ""));
            const TAttemptRecord& record = each.attempt.record;
            EXPECT_EQ(StationLogCsvLine(record, signing),
                      ExportObjectCsvLine(StationLogObject(record, signing)));
            // The line is not empty beforehand: the writer must add to its end and leave what is
            // there.
            std::string line = "kept,";
            AppendCentralAttemptCsvLine(&line, each.attempt, signing);
            EXPECT_EQ(line,
                      "kept," + ExportObjectCsvLine(CentralAttemptObject(each.attempt, signing)));
        }
    }
}
