// korvat-flash log --central as a user runs it: the real program against a
// real PostgreSQL holding two stations' attempts, in every format, with the
// filters, a reader's login, and the failures that exit 2.

#include "station/attempt_log.h"
#include "station/central_log.h"

#include "support/central_fill.h"
#include "support/child_process.h"
#include "support/postgres_server.h"
#include "support/export_object_csv.h"
#include "support/site_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using TJson = nlohmann::ordered_json;

// The initializer runs before main, so the environment is registered by the time the tests start.
// GoogleTest takes ownership of the object, and the pointer is never deleted here.
const ::testing::Environment* const server =
    ::testing::AddGlobalTestEnvironment(new TPostgresEnvironment);

const std::string FLASH = KORVAT_FLASH_PATH;

// More than the table's first page (cli/log_table.h's LOG_TABLE_PAGE, 1000).
constexpr std::size_t LOG_ROWS_PAST_A_PAGE = 2500;

// `n` becomes the last digit of the minute, so it must be a single digit: 3 gives 09:03:00Z, while
// 10 would give 09:010. A larger `n` is therefore a later attempt, which the order and --since
// checks rely on.
TCentralAttempt Row(int n, const std::string& station, const std::string& host, bool ok)
{
    TCentralAttempt a =
        SiteRow(n, station, host, ok, "2026-12-14T09:0" + std::to_string(n) + ":00Z");
    // A comma and a quote: the CSV quotes them, the JSON escapes them.
    if (n == 3) {
        a.record.serial = "KV,\"3\"";
    }
    return a;
}

// Text counts as a line only once its terminator has been found, so "a\nb" gives just "a", and
// output cut short shows up as a missing line. `end` must not be empty, as the search would then
// never move forward.
std::vector<std::string> Lines(const std::string& text, const char* end = "\n")
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t next; (next = text.find(end, at)) != std::string::npos;
         at = next + std::strlen(end)) {
        lines.push_back(text.substr(at, next - at));
    }
    return lines;
}

// The rows stay in memory until a test calls Upload, so a test can also look at a database in
// which no station has made the tables yet.
class LogCentralProcessTest : public TFreshDatabaseTest {
protected:
    void SetUp() override
    {
        TFreshDatabaseTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function only, so it has
        // to be checked again here before going on.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // Listed oldest first, the order the exports print, so that line i can be compared with
        // rows_[i]. The stations alternate: bench-a has rows 1 and 3, bench-b rows 2 and 4.
        rows_ = {Row(1, "bench-a", "pc-1", true), Row(2, "bench-b", "pc-2", false),
                 Row(3, "bench-a", "pc-1", true), Row(4, "bench-b", "pc-2", true)};
    }

    // Tables made by the owner (the superuser here) and the rows uploaded.
    void Upload()
    {
        // The order matters: the schema needs the connection, and the rows need the tables that
        // EnsureSchema makes.
        TCentralLog owner;
        ASSERT_TRUE(owner.Connect(Conninfo()));
        ASSERT_TRUE(owner.EnsureSchema());
        ASSERT_TRUE(owner.Upsert(rows_));
    }

    TChildResult Log(const std::string& conninfo, const std::vector<std::string>& more = {})
    {
        std::vector<std::string> argv = {FLASH, "log", "--central", conninfo};
        argv.insert(argv.end(), more.begin(), more.end());
        return RunChild(argv, {}, std::chrono::seconds(60));
    }

    // A PostgreSQL role belongs to the whole server, not to one database. The database's name in
    // the role's keeps tests that share the server from colliding.
    std::string Role(const std::string& what) const { return what + "_" + database_; }

    std::vector<TCentralAttempt> rows_;
};

TEST_F(LogCentralProcessTest, JsonLinesAreTheJournalsColumnsThenStationNameAndUuid)
{
    Upload();
    const TChildResult result = Log(Conninfo(), {"--format", "jsonl"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), rows_.size()) << result.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The journal's own line, byte for byte, then the two members.
        std::string journal = StationLogJsonLine(rows_[i].record);
        // Cuts the closing brace and the newline, so that two more members can follow the
        // journal's last one. The brace is put back below; the newline is not, because Lines has
        // dropped it from the output too.
        journal.resize(journal.size() - 2);
        EXPECT_EQ(lines[i], journal + ", \"station_name\": \"" + rows_[i].stationName +
                                "\", \"uuid\": \"" + rows_[i].record.uuid + "\"}");
        const TJson line = TJson::parse(lines[i]);
        // The expected text comes from StationLogJsonLine itself, so a column missing there would
        // go unnoticed in the comparison above. Counting the members catches it.
        EXPECT_EQ(line.size(), static_cast<std::size_t>(STATION_LOG_COLUMN_COUNT) + 2);
    }
}

TEST_F(LogCentralProcessTest, CsvHasTheJournalsHeaderThenStationNameAndUuid)
{
    Upload();
    const TChildResult result = Log(Conninfo(), {"--format", "csv"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out, "\r\n");
    ASSERT_EQ(lines.size(), rows_.size() + 1) << result.out;
    std::string header = StationLogCsvHeader();
    // The last two characters of the header are its CRLF; the two further columns go in before it.
    // The rows below are cut the same way.
    EXPECT_EQ(lines[0], header.substr(0, header.size() - 2) + ",station_name,uuid");
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        std::string journal = StationLogCsvLine(rows_[i].record);
        EXPECT_EQ(lines[i + 1], journal.substr(0, journal.size() - 2) + "," +
                                    rows_[i].stationName + "," + rows_[i].record.uuid);
    }
    EXPECT_THAT(lines[3], HasSubstr(",\"KV,\"\"3\"\"\","));
}

TEST_F(LogCentralProcessTest, TheTableHasAStationColumnAndTheFiltersPick)
{
    Upload();
    struct TCase {
        const char* name;
        std::vector<std::string> filter;
        std::set<std::string> serials;  // the rows expected, by serial
    };
    // Filters combine: bench-a has two rows and the serial leaves one of them. --since includes
    // its own instant, so the row started at 09:03:00 is in. --limit 1 keeps the newest row, the
    // fourth, not the first.
    const TCase cases[] = {
        {"every station", {}, {"KV000001", "KV000002", "KV,\"3\"", "KV000004"}},
        {"--station", {"--station", "bench-b"}, {"KV000002", "KV000004"}},
        {"--host", {"--host", "pc-1"}, {"KV000001", "KV,\"3\""}},
        {"--station and --serial", {"--station", "bench-a", "--serial", "KV000001"}, {"KV000001"}},
        {"--since", {"--since", "2026-12-14T09:03:00Z"}, {"KV,\"3\"", "KV000004"}},
        {"--limit", {"--limit", "1"}, {"KV000004"}},
        {"no such station", {"--station", "bench-z"}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TChildResult table = Log(Conninfo(), c.filter);
        ASSERT_EQ(table.status, 0) << table.err;
        const std::vector<std::string> lines = Lines(table.out);
        ASSERT_FALSE(lines.empty());
        // The station names are as long as the word "station", seven characters, so this spacing
        // is the same whether or not rows follow.
        EXPECT_THAT(lines[0], ::testing::StartsWith("started (UTC)         station  slot"));
        std::set<std::string> serials;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            for (const TCentralAttempt& row : rows_) {
                // The spaces on both sides make the serial match as a whole cell, not as part of a
                // longer value.
                if (lines[i].find(" " + row.record.serial + " ") != std::string::npos) {
                    serials.insert(row.record.serial);
                    EXPECT_THAT(lines[i], HasSubstr(" " + row.stationName + "  "));
                }
            }
        }
        EXPECT_EQ(serials, c.serials) << table.out;
        // A filter that matches nothing is no failure: the status is 0 and the header is still
        // printed, with this sentence in the same output.
        if (c.serials.empty()) {
            EXPECT_THAT(table.out, HasSubstr("no attempts in the central record"));
        }
    }
    // The exports filter the same way.
    const TChildResult csv = Log(Conninfo(), {"--format", "csv", "--station", "bench-b"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    // The header and the two rows of bench-b.
    EXPECT_EQ(Lines(csv.out, "\r\n").size(), 3u) << csv.out;
}

TEST_F(LogCentralProcessTest, AReadersLoginReadsAndNothingIsMadeBeforeAStationUploads)
{
    const std::string reader = Role("reader");
    Sql("CREATE ROLE " + reader + " LOGIN");
    const std::string asReader = Server().Conninfo(database_, reader);
    // No station has uploaded: said so, and the reader made no table.
    const TChildResult early = Log(asReader);
    EXPECT_EQ(early.status, 2) << early.out;
    EXPECT_THAT(early.err, HasSubstr("the central record has no attempts table yet: no station "
                                     "has uploaded to it"));
    // to_regclass gives NULL for a table that does not exist instead of raising an error, so the
    // block raises only if one of the two is there. This has to run before Upload, which makes
    // both.
    Sql("DO $$ BEGIN IF to_regclass('attempts') IS NOT NULL OR"
        " to_regclass('schema_version') IS NOT NULL THEN"
        " RAISE EXCEPTION 'a reader made tables'; END IF; END $$");
    Upload();
    // The tables made, but no grant yet: a missing grant is said as one.
    const TChildResult refused = Log(asReader);
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_THAT(refused.err, HasSubstr("permission denied"));
    // SELECT on these two tables is all the reader gets; it still may not write to either of them.
    Sql("GRANT SELECT ON schema_version, attempts TO " + reader);
    const TChildResult read = Log(asReader, {"--format", "jsonl"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(Lines(read.out).size(), rows_.size());
}

TEST_F(LogCentralProcessTest, BadConfigurationAndNoServerExitTwoWithoutThePassword)
{
    Upload();
    const std::string role = Role("station");
    // It holds no single quote or backslash, so it can stand between quotes unescaped both in the
    // SQL and in the connection string. The check at the end looks for its fixed beginning, which
    // the wrong password contains too.
    const std::string password = "Tr0ub4dor&3-" + database_;
    Sql("CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "' IN ROLE " +
        PASSWORD_LOGIN_ROLE + "; GRANT SELECT ON schema_version, attempts TO " + role);
    const std::string base = Server().Conninfo(database_, role);
    // The right password has to work first. It shows that the role and its grants are in order, so
    // that the failures below come from the connection strings.
    const TChildResult right = Log(base + " password='" + password + "'", {"--format", "csv"});
    EXPECT_EQ(right.status, 0) << right.err;
    struct TCase {
        const char* name;
        std::string conninfo;
        const char* said;
    };
    // The third string leaves its quote open, so it fails while being parsed, before any
    // connection. In the fourth, a host that begins with a slash is a socket folder to libpq, and
    // this one does not exist, so the attempt stays on this machine.
    const TCase cases[] = {
        {"a wrong password", base + " password='wrong-" + password + "'", "password"},
        {"no password", base, "password"},
        {"a string that cannot be read", "host=db password='" + password, "cannot be read"},
        {"no server", "host=" + Server().Folder() + "/nowhere dbname=korvat password='" +
                          password + "' connect_timeout=2",
         "central record"},
    };
    // Both sources at once is a mistake, not a choice.
    const TChildResult both = Log(Conninfo(), {"--log", "station.sqlite"});
    EXPECT_EQ(both.status, 2);
    EXPECT_THAT(both.err, HasSubstr("give one"));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* format : {"table", "jsonl"}) {
            const TChildResult result = Log(c.conninfo, {"--format", format});
            EXPECT_EQ(result.status, 2) << result.err;
            // Nothing may reach standard output before the record can be read; otherwise a
            // redirected export would look like a valid but empty one.
            EXPECT_EQ(result.out, "");
            EXPECT_THAT(result.err, HasSubstr("korvat-flash: log --central: "));
            EXPECT_THAT(result.err, HasSubstr(c.said));
            EXPECT_THAT(result.err, Not(HasSubstr("Tr0ub4dor")));
        }
    }
}

// A generated record read the way every row used to be, all held and put
// in order here: the program's streamed exports are the same bytes, and
// its table over more rows than its first page keeps one width.
TEST_F(LogCentralProcessTest, AGeneratedRecordStreamsTheBytesTheHeldRowsGive)
{
    // This makes the tables that the fill writes to, and adds four rows by hand, one with a comma
    // and quotes in its serial. The record then holds 2504 rows.
    Upload();
    TCentralFillOptions options;
    options.todayCount = 200;
    std::string why;
    ASSERT_TRUE(FillCentralAttempts(Conninfo(), LOG_ROWS_PAST_A_PAGE, options, &why)) << why;
    TCentralLog reader;
    ASSERT_TRUE(reader.Connect(Conninfo()));
    TResult<std::vector<TCentralAttempt>> held = reader.Read({});
    ASSERT_TRUE(held) << CentralText(held);
    std::vector<TCentralAttempt> rows = held.Value();
    ASSERT_EQ(rows.size(), LOG_ROWS_PAST_A_PAGE + rows_.size());
    // Rows may share a start time, so the station, the id and finally the uuid settle the order.
    // Without such a full order the bytes could differ from the export's though the rows were the
    // same.
    std::sort(rows.begin(), rows.end(), [](const TCentralAttempt& a, const TCentralAttempt& b) {
        return std::tie(a.record.startedUtc, a.stationName, a.record.id, a.record.uuid) <
               std::tie(b.record.startedUtc, b.stationName, b.record.id, b.record.uuid);
    });
    std::string csv = AttemptCsvHeader(CentralAttemptObject({}));
    std::string jsonl;
    for (const TCentralAttempt& row : rows) {
        csv += ExportObjectCsvLine(CentralAttemptObject(row));
        jsonl += AttemptJsonLine(CentralAttemptObject(row));
    }
    const TChildResult csvOut = Log(Conninfo(), {"--format", "csv"});
    ASSERT_EQ(csvOut.status, 0) << csvOut.err;
    // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both texts, thousands of
    // lines long, when they differ.
    EXPECT_TRUE(csvOut.out == csv) << "the CSV differs";
    const TChildResult jsonlOut = Log(Conninfo(), {"--format", "jsonl"});
    ASSERT_EQ(jsonlOut.status, 0) << jsonlOut.err;
    EXPECT_TRUE(jsonlOut.out == jsonl) << "the JSON lines differ";

    const TChildResult table = Log(Conninfo(), {"--limit", "0"});
    ASSERT_EQ(table.status, 0) << table.err;
    const std::vector<std::string> lines = Lines(table.out);
    // A limit of 0 means no limit: 2504 rows and the header make 2505 lines.
    ASSERT_EQ(lines.size(), rows.size() + 1);
    // The last rows, past the first page, line up with the header.
    const std::size_t serialAt = lines[0].find("serial");
    // The oldest row comes from the first page and the newest from well past it; both must have
    // their serial right under the header's word.
    EXPECT_EQ(lines[1].find(rows[0].record.serial), serialAt);
    EXPECT_EQ(lines.back().find(rows.back().record.serial), serialAt);
    const TChildResult last = Log(Conninfo(), {"--limit", "1"});
    ASSERT_EQ(last.status, 0) << last.err;
    // A table of one row must print that row exactly as the full table does, so the column widths
    // may not depend on how many rows are shown.
    EXPECT_EQ(Lines(last.out).back(), lines.back());
    // The first ten characters are the date alone, which counts from the start of that day. The
    // newest row's day holds the 200 rows asked for in todayCount, and the header makes 201 lines.
    const TChildResult since = Log(Conninfo(), {"--format", "csv", "--since",
                                                rows.back().record.startedUtc.substr(0, 10)});
    ASSERT_EQ(since.status, 0) << since.err;
    EXPECT_EQ(Lines(since.out, "\r\n").size(), 1 + options.todayCount);
}

// The export's memory does not grow with the record: ten times the rows,
// the same peak within a few MB.
TEST_F(LogCentralProcessTest, AnExportsMemoryIsTheSameForTenTimesTheRows)
{
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer holds freed memory in its quarantine (256 MB), so a
    // longer export's peak grows with what it freed, not with what it holds.
    GTEST_SKIP() << "under AddressSanitizer the peak counts its quarantine of freed memory";
#endif
    Upload();
    TCentralFillOptions options;
    std::vector<long> peaks;
    for (const long long rows : {5000LL, 45000LL}) {
        std::string why;
        ASSERT_TRUE(FillCentralAttempts(Conninfo(), rows, options, &why)) << why;
        // The next fill goes on where this one ended, so the second pass adds 45000 rows to the
        // 5000 already there.
        options.firstRow += rows;
        const TChildResult csv = Log(Conninfo(), {"--format", "csv"});
        ASSERT_EQ(csv.status, 0) << csv.err;
        // firstRow is one past the last row filled. After the first pass that is 5001, so 5000
        // filled rows, the four uploaded ones and the header make 5005 lines; after the second it
        // is 50005.
        EXPECT_EQ(Lines(csv.out, "\r\n").size(),
                  static_cast<std::size_t>(options.firstRow - 1) + rows_.size() + 1);
        peaks.push_back(csv.maxRssKb);
    }
    // A peak of zero would mean that nothing was measured, and the comparison below would say
    // nothing about growth.
    ASSERT_GT(peaks[0], 0);
    EXPECT_LT(peaks[1], peaks[0] + 4 * 1024) << peaks[0] << " KiB, then " << peaks[1] << " KiB";
}

}  // namespace
