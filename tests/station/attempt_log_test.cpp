// The station log (station/attempt_log.h) on its own: bound values,
// filters and exports, rows cut off by a station that ended, an earlier
// log's columns, the wait for a confirmed write, two stations in one file.

#include "platform/host_info.h"
#include "station/attempt_log.h"
#include "support/json_line.h"
#include "support/temp_file.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class StationLogTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const char* suffix : {"-wal", "-shm"}) {
            std::remove((file_.Path() + suffix).c_str());
        }
    }
    TAttemptRecord Record(const std::string& serial, const std::string& started,
                          const std::string& result)
    {
        TAttemptRecord r;
        r.startedUtc = started;
        r.endedUtc = started;
        r.imageSha256 = "ab";
        r.serial = serial;
        r.slotLabel = "A1";
        r.port = "/dev/ttyUSB0";
        r.route = "serial";
        r.result = result;
        return r;
    }
    TTempFile file_{"station-log", ".sqlite"};
};

TEST_F(StationLogTest, ValuesAreBoundNotSpliced)
{
    TStationLog log;
    ASSERT_TRUE(log.Open(file_.Path()));
    // A serial number written to look like SQL stays a serial number.
    const std::string hostile = "KV1'); DROP TABLE attempts; --";
    TAttemptRecord record = Record(hostile, "2026-12-14T10:00:00Z", "running");
    ASSERT_TRUE(log.Begin(&record)) << log.LastError();
    record.result = "success";
    record.failedAddress = 0x240;
    ASSERT_TRUE(log.Finish(record));
    EXPECT_TRUE(log.AlreadyUpgraded(hostile, "ab"));
    EXPECT_FALSE(log.AlreadyUpgraded(hostile, "cd"));
    EXPECT_FALSE(log.AlreadyUpgraded("KV1", "ab"));

    TLogFilter filter;
    filter.serial = hostile;
    std::vector<TAttemptRecord> rows;
    ASSERT_TRUE(log.Query(filter, &rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].serial, hostile);
    EXPECT_EQ(rows[0].failedAddress, 0x240);
    EXPECT_EQ(rows[0].exitStatus, std::nullopt);
}

TEST_F(StationLogTest, FiltersAndExports)
{
    TStationLog log;
    ASSERT_TRUE(log.Open(file_.Path()));
    for (auto [serial, started, result] :
         {std::tuple{"KV1", "2026-12-13T23:59:59Z", "success"},
          std::tuple{"KV2", "2026-12-14T08:00:00Z", "programming error"},
          std::tuple{"KV1", "2026-12-14T09:00:00Z", "success"},
          std::tuple{"KV3", "2026-12-15T00:00:00Z", "refused"}}) {
        TAttemptRecord record = Record(serial, started, result);
        ASSERT_TRUE(log.Begin(&record));
    }
    const struct {
        const char* name;
        TLogFilter filter;
        std::vector<std::string> started;
    } cases[] = {
        {"all", {}, {"2026-12-13T23:59:59Z", "2026-12-14T08:00:00Z", "2026-12-14T09:00:00Z",
                     "2026-12-15T00:00:00Z"}},
        {"serial", {"KV1", "", "", 0}, {"2026-12-13T23:59:59Z", "2026-12-14T09:00:00Z"}},
        {"one day", {"", "2026-12-14", "2026-12-14", 0},
         {"2026-12-14T08:00:00Z", "2026-12-14T09:00:00Z"}},
        {"until a time", {"", "", "2026-12-14T08:00:00Z", 0},
         {"2026-12-13T23:59:59Z", "2026-12-14T08:00:00Z"}},
        {"latest two", {"", "", "", 2}, {"2026-12-14T09:00:00Z", "2026-12-15T00:00:00Z"}},
    };
    for (const auto& each : cases) {
        std::vector<TAttemptRecord> rows;
        ASSERT_TRUE(log.Query(each.filter, &rows)) << each.name;
        std::vector<std::string> started;
        for (const TAttemptRecord& row : rows) {
            started.push_back(row.startedUtc);
        }
        EXPECT_EQ(started, each.started) << each.name;
    }

    TAttemptRecord quoted = Record("KV\"4", "2026-12-16T00:00:00Z", "success");
    quoted.imageName = "korvat.hex + a,b.hex";
    EXPECT_EQ(StationLogCsvHeader().substr(0, 24), "id,started_utc,ended_utc");
    const std::string csv = StationLogCsvLine(quoted);
    EXPECT_NE(csv.find(",\"korvat.hex + a,b.hex\","), std::string::npos) << csv;
    EXPECT_NE(csv.find(",\"KV\"\"4\","), std::string::npos) << csv;
    TFlatJsonObject json;
    ASSERT_TRUE(ParseJsonObjectLine(StationLogJsonLine(quoted), &json));
    EXPECT_EQ(JsonText(json, "serial"), "KV\"4");
    EXPECT_EQ(json.size(), static_cast<std::size_t>(STATION_LOG_COLUMN_COUNT));
    EXPECT_EQ(JsonText(json, "failed_step"), std::nullopt);

    // An attempt without an end has no duration, and a crash keeps its signal.
    TAttemptRecord open = Record("KV5", "2026-12-16T00:00:00Z", "cut off");
    open.endedUtc.clear();
    open.signal = 9;
    ASSERT_TRUE(ParseJsonObjectLine(StationLogJsonLine(open), &json));
    EXPECT_EQ(json.at("duration_s").kind, TFlatJsonValue::TKind::NUL);
    EXPECT_EQ(JsonNumber(json, "signal"), 9.0);
    EXPECT_NE(StationLogCsvLine(open).find(",0,,0,0,9\r\n"), std::string::npos)
        << StationLogCsvLine(open);
}

// A station killed mid-run leaves rows "running"; the next station on that
// log and computer marks them "cut off" with the step they had reached,
// unless the station that writes them still runs (or runs elsewhere).
TEST_F(StationLogTest, RowsOfAStationThatEndedAreMarkedCutOffWithTheirStep)
{
    // Above Linux's largest process id, and no Windows one in practice.
    const long gone = 2147483600L;
    ASSERT_FALSE(ProcessRunning(gone));
    ASSERT_TRUE(ProcessRunning(OwnProcessId()));
    TStationLog log;
    ASSERT_TRUE(log.Open(file_.Path()));
    const struct {
        const char* serial;
        const char* host;
        long pid;
        const char* after;
    } rows[] = {
        {"KV1", "bench-a", gone, "cut off"},
        {"KV2", "bench-a", OwnProcessId(), "running"},           // this station's own
        {"KV3", "bench-b", gone, "running"},  // another computer's
    };
    for (const auto& each : rows) {
        TAttemptRecord record = Record(each.serial, "2026-12-14T10:00:00Z", "running");
        record.endedUtc.clear();
        record.host = each.host;
        record.stationPid = each.pid;
        ASSERT_TRUE(log.Begin(&record)) << log.LastError();
        ASSERT_TRUE(log.Progress(record.id, "program memory")) << log.LastError();
    }
    EXPECT_EQ(log.MarkCutOff("bench-a", ProcessRunning), 1);
    std::vector<TAttemptRecord> found;
    ASSERT_TRUE(log.Query(TLogFilter{}, &found));
    ASSERT_EQ(found.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(found[i].result, rows[i].after) << rows[i].serial;
        EXPECT_EQ(found[i].failedStep, "program memory") << rows[i].serial;
    }
}

// A log made before the signal and station columns existed is read as it
// is, and a station opening it adds them.
TEST_F(StationLogTest, AnEarlierLogIsReadAndGainsTheNewColumns)
{
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file_.Path().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE attempts (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                               " started_utc TEXT NOT NULL, ended_utc TEXT, host TEXT,"
                               " program_version TEXT, image_name TEXT, image_sha256 TEXT,"
                               " slot_label TEXT, place TEXT, serial TEXT, port TEXT, route TEXT,"
                               " result TEXT NOT NULL, exit_status INTEGER, failed_step TEXT,"
                               " failed_address INTEGER, result_code INTEGER, attempts INTEGER,"
                               " duration_s REAL, bytes_sent INTEGER, bytes_received INTEGER);"
                               "INSERT INTO attempts (started_utc, result) VALUES"
                               " ('2026-12-01T10:00:00Z', 'success');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    std::vector<TAttemptRecord> found;
    {
        TStationLog reader;
        ASSERT_TRUE(reader.OpenForReading(file_.Path()));
        ASSERT_TRUE(reader.Query(TLogFilter{}, &found)) << reader.LastError();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].signal, std::nullopt);
    }
    TStationLog station;
    ASSERT_TRUE(station.Open(file_.Path()));
    TAttemptRecord record = Record("KV1", "2026-12-14T10:00:00Z", "crashed");
    record.signal = 11;
    ASSERT_TRUE(station.Begin(&record)) << station.LastError();
    ASSERT_TRUE(station.Query(TLogFilter{}, &found));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].signal, 11);
    // The earlier row got a UUID of its own on open, and waits for upload
    // with no station name (the uploading station gives its own).
    EXPECT_EQ(found[0].uuid.size(), 36u);
    EXPECT_NE(found[0].uuid, found[1].uuid);
    EXPECT_EQ(found[0].stationName, "");
    EXPECT_EQ(station.CountWaiting(), 2);
    // The signing columns came with the others: the earlier row has none,
    // a new one keeps what it was given.
    EXPECT_EQ(found[0].imageRelease, "");
    TAttemptRecord signedOne = Record("KV1", "2026-12-15T10:00:00Z", "success");
    signedOne.imageRelease = "korvat-firmware 1V04";
    signedOne.imageKeyId = "0123456789ABCDEF";
    signedOne.downgradedFrom = "korvat-firmware 1V10";
    ASSERT_TRUE(station.Begin(&signedOne)) << station.LastError();
    ASSERT_TRUE(station.Query(TLogFilter{}, &found));
    ASSERT_EQ(found.size(), 3u);
    signedOne.uuid = found[2].uuid;
    EXPECT_EQ(found[2], signedOne);
}

// The journal's releases of a serial number: its successes' only, each once.
TEST_F(StationLogTest, ReleasesWrittenAreASerialsSuccesses)
{
    TStationLog log;
    ASSERT_TRUE(log.Open(file_.Path()));
    const struct {
        const char* serial;
        const char* result;
        const char* release;
    } rows[] = {
        {"KV1", "success", "korvat-firmware 1V04"}, {"KV1", "success", "korvat-firmware 1V04"},
        {"KV1", "programming error", "korvat-firmware 1V10"}, {"KV1", "success", ""},
        {"KV2", "success", "korvat-firmware 1V09"},
    };
    for (const auto& row : rows) {
        TAttemptRecord record = Record(row.serial, "2026-12-15T10:00:00Z", row.result);
        record.imageRelease = row.release;
        ASSERT_TRUE(log.Begin(&record)) << log.LastError();
    }
    std::vector<std::string> releases;
    ASSERT_TRUE(log.ReleasesWritten("KV1", &releases)) << log.LastError();
    EXPECT_EQ(releases, std::vector<std::string>{"korvat-firmware 1V04"});
    ASSERT_TRUE(log.ReleasesWritten("KV3", &releases));
    EXPECT_TRUE(releases.empty());
    ASSERT_TRUE(log.ReleasesWritten("", &releases));
    EXPECT_TRUE(releases.empty());
}

// A signed attempt's export ends with its release, key and downgrade; an
// unsigned one's has none of them, and a CSV with both gives every line the
// signed one's columns.
TEST_F(StationLogTest, ASignedRowExportsItsReleaseAndKey)
{
    TAttemptRecord plain = Record("KV1", "2026-12-15T10:00:00Z", "success");
    plain.imageRelease = "stand-in";
    TAttemptRecord signedOne = Record("KV2", "2026-12-15T10:00:00Z", "success");
    signedOne.imageRelease = "korvat-firmware 1V04";
    signedOne.imageKeyId = "0123456789ABCDEF";
    signedOne.downgradedFrom = "korvat-firmware 1V10";

    const std::string json = StationLogJsonLine(signedOne);
    EXPECT_NE(json.find("\"signal\": null, \"image_release\": \"korvat-firmware 1V04\", "
                        "\"image_key_id\": \"0123456789ABCDEF\", "
                        "\"downgraded_from\": \"korvat-firmware 1V10\"}\n"),
              std::string::npos)
        << json;
    EXPECT_NE(StationLogJsonLine(plain).find("\"signal\": null}\n"), std::string::npos);

    // Whether the export needs the signing columns: the log's own question,
    // over the rows the filter picks.
    TStationLog log;
    ASSERT_TRUE(log.Open(file_.Path()));
    ASSERT_TRUE(log.Begin(&plain));
    EXPECT_FALSE(log.AnySigned({}).Value());
    ASSERT_TRUE(log.Begin(&signedOne));
    EXPECT_TRUE(log.AnySigned({}).Value());
    EXPECT_FALSE(log.AnySigned({"KV1", "", "", 0}).Value()) << "only KV2's row is signed";
    EXPECT_EQ(StationLogCsvHeader(false), StationLogCsvHeader());
    const std::string header = StationLogCsvHeader(true);
    EXPECT_EQ(header, StationLogCsvHeader().substr(0, StationLogCsvHeader().size() - 2) +
                          ",image_release,image_key_id,downgraded_from\r\n");
    EXPECT_NE(StationLogCsvLine(signedOne, true)
                  .find(",korvat-firmware 1V04,0123456789ABCDEF,korvat-firmware 1V10\r\n"),
              std::string::npos);
    // An unsigned row beside a signed one gives its release, and no key.
    EXPECT_EQ(StationLogCsvLine(plain, true),
              StationLogCsvLine(plain).substr(0, StationLogCsvLine(plain).size() - 2) +
                  ",stand-in,,\r\n");
}

// Every write raises a row's revision; a confirmation holds only for the
// revision that was read, so a row written after it was sent goes again.
TEST_F(StationLogTest, ARowWaitsUntilItsLatestWriteIsConfirmed)
{
    TStationLog log;
    ASSERT_TRUE(log.Open(file_.Path()));
    std::vector<TAttemptRecord> made;
    for (const char* serial : {"KV1", "KV2", "KV3"}) {
        TAttemptRecord r = Record(serial, "2026-12-14T10:00:00Z", "running");
        r.stationName = "bench-1";
        ASSERT_TRUE(log.Begin(&r)) << log.LastError();
        made.push_back(r);
    }
    EXPECT_EQ(made[0].uuid.size(), 36u) << "Begin makes the UUID";
    std::vector<TWaitingAttempt> waiting;
    ASSERT_TRUE(log.Waiting(0, 2, &waiting)) << log.LastError();
    ASSERT_EQ(waiting.size(), 2u) << "at most the limit, oldest first";
    EXPECT_EQ(waiting[0].record, made[0]);
    EXPECT_EQ(waiting[1].record.id, made[1].id);
    EXPECT_EQ(waiting[0].revision, 1);
    ASSERT_TRUE(log.Waiting(made[1].id, 2, &waiting));
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].record.id, made[2].id);

    // Read at revision 2 (a step), written again (its end) before the
    // server's word came: the confirmation of 2 leaves it waiting.
    ASSERT_TRUE(log.Progress(made[0].id, "erase"));
    ASSERT_TRUE(log.Waiting(0, 1, &waiting));
    ASSERT_EQ(waiting[0].revision, 2);
    TAttemptRecord ended = made[0];
    ended.uuid.clear();  // a write without them keeps the UUID and the name
    ended.stationName.clear();
    ended.result = "success";
    ASSERT_TRUE(log.Finish(ended));
    ASSERT_TRUE(log.Confirm({{made[0].id, 2}, {made[1].id, 1}})) << log.LastError();
    EXPECT_EQ(log.CountWaiting(), 2);
    ASSERT_TRUE(log.Waiting(0, 10, &waiting));
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].revision, 3);
    EXPECT_EQ(waiting[0].record.result, "success");
    EXPECT_EQ(waiting[0].record.uuid, made[0].uuid);
    EXPECT_EQ(waiting[0].record.stationName, "bench-1");
    ASSERT_TRUE(log.Confirm({{made[0].id, 3}, {made[2].id, 1}}));
    EXPECT_EQ(log.CountWaiting(), 0);

    // A station's end marks its cut-off rows: a write like any other.
    TAttemptRecord cut = Record("KV4", "2026-12-14T10:01:00Z", "running");
    cut.host = "pc1";
    cut.stationPid = 1;
    ASSERT_TRUE(log.Begin(&cut));
    ASSERT_TRUE(log.Confirm({{cut.id, 1}}));
    ASSERT_EQ(log.MarkCutOff("pc1", [](long) { return false; }), 1);
    ASSERT_TRUE(log.Waiting(0, 10, &waiting));
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].record.result, "cut off");
    EXPECT_EQ(waiting[0].revision, 2);
}

TEST_F(StationLogTest, TwoStationsShareOneFile)
{
    TStationLog first;
    TStationLog second;
    ASSERT_TRUE(first.Open(file_.Path()));
    ASSERT_TRUE(second.Open(file_.Path()));
    TAttemptRecord a = Record("KV1", "2026-12-14T10:00:00Z", "running");
    TAttemptRecord b = Record("KV2", "2026-12-14T10:00:01Z", "running");
    ASSERT_TRUE(first.Begin(&a));
    ASSERT_TRUE(second.Begin(&b));
    a.result = "success";
    b.result = "programming error";
    ASSERT_TRUE(second.Finish(b));
    ASSERT_TRUE(first.Finish(a));
    EXPECT_NE(a.id, b.id);

    // A reader sees both, each as its writer left it.
    TStationLog reader;
    ASSERT_TRUE(reader.OpenForReading(file_.Path()));
    std::vector<TAttemptRecord> rows;
    ASSERT_TRUE(reader.Query(TLogFilter{}, &rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].result, "success");
    EXPECT_EQ(rows[1].result, "programming error");
}
}  // namespace
