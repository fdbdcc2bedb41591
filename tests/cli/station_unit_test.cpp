// The station's parts on their own: the workers' JSON Lines, the slots
// file, the USB place of a tty, the live table's width, and the station log
// (bound values, filters, exports).

#include "cli/host_system.h"
#include "support/json_line.h"
#include "cli/station_display.h"
#include "station/attempt_log.h"
#include "station/targets.h"
#include "station/worker_process.h"
#include "support/temp_file.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

TEST(StationJsonLine, ReadsWhatWorkersSend)
{
    TFlatJsonObject object;
    ASSERT_TRUE(ParseJsonObjectLine(
        "{\"result\": \"programming error\", \"exit_code\": 1, \"address\": 576, "
        "\"step\": \"erase\", \"device_serial\": null, \"ok\": true, \"port\": \"a\\\"b\\u0001\"}",
        &object));
    EXPECT_EQ(JsonText(object, "result"), "programming error");
    EXPECT_EQ(JsonNumber(object, "address"), 576.0);
    EXPECT_EQ(JsonText(object, "device_serial"), std::nullopt);
    EXPECT_EQ(JsonText(object, "port"), std::string("a\"b\x01"));
    EXPECT_EQ(JsonNumber(object, "missing"), std::nullopt);

    for (const char* bad : {"", "{", "{\"a\": 1", "{\"a\" 1}", "{\"a\": 1} x", "[1]",
                            "{\"a\": {\"b\": 1}}", "{\"a\": \"\\q\"}"}) {
        EXPECT_FALSE(ParseJsonObjectLine(bad, &object)) << bad;
    }
}

TEST(StationWorker, LinesAreSplitWhereverTheReadsEnd)
{
    std::string pending = "{\"a\": 1}\r\n{\"b\"";
    std::vector<std::string> lines;
    TakeLines(&pending, false, &lines);
    EXPECT_EQ(lines, std::vector<std::string>{"{\"a\": 1}"});
    EXPECT_EQ(pending, "{\"b\"");
    pending += ": 2}\nend without a newline";
    TakeLines(&pending, true, &lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\": 1}", "{\"b\": 2}",
                                               "end without a newline"}));
    EXPECT_TRUE(pending.empty());
}

// A worker's arguments survive Windows' one command line: on Windows each
// is split back by CommandLineToArgvW itself.
TEST(StationWorker, WindowsCommandLineQuotesEachArgument)
{
    const struct {
        std::vector<std::string> argv;
        const char* line;
    } cases[] = {
        {{"C:\\k\\korvat-flash.exe", "--port", "COM3"}, "C:\\k\\korvat-flash.exe --port COM3"},
        {{"C:\\Program Files\\K\\korvat-flash.exe", "--hex", "a b.hex"},
         "\"C:\\Program Files\\K\\korvat-flash.exe\" --hex \"a b.hex\""},
        {{"p", ""}, "p \"\""},
        {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
        {{"p", "C:\\dir with space\\"}, "p \"C:\\dir with space\\\\\""},
        {{"p", "a\\\\\"b"}, "p \"a\\\\\\\\\\\"b\""},
        {{"p", "tab\there"}, "p \"tab\there\""},
        {{"p", "C:\\no\\quote\\"}, "p C:\\no\\quote\\"},
    };
    for (const auto& each : cases) {
        const std::string line = WindowsCommandLine(each.argv);
        EXPECT_EQ(line, each.line);
#ifdef _WIN32
        const std::wstring wide(line.begin(), line.end());
        int count = 0;
        wchar_t** split = CommandLineToArgvW(wide.c_str(), &count);
        ASSERT_NE(split, nullptr);
        std::vector<std::string> back;
        for (int i = 0; i < count; ++i) {
            const std::wstring arg = split[i];
            back.emplace_back(arg.begin(), arg.end());
        }
        LocalFree(split);
        EXPECT_EQ(back, each.argv) << line;
#endif
    }
}

TEST(StationTargets, UsbPortPathOfATty)
{
    const struct {
        const char* sysPath;
        const char* place;
    } cases[] = {
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4:1.0/ttyUSB0/tty/ttyUSB0",
         "1-1.4"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/ttyUSB1/tty/ttyUSB1", "3-2"},
        {"/sys/devices/virtual/tty/ttyS0", ""},
        {"", ""},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(UsbPortPathOf(each.sysPath), each.place) << each.sysPath;
    }
}

TEST(StationTargets, SlotsFile)
{
    TTempFile file("slots", ".txt");
    std::ofstream(file.Path()) << "# bench\nA1 = 1-1.1\n\n  B8=1-1.4 # corner\n";
    std::map<std::string, std::string> labels;
    std::string why;
    ASSERT_TRUE(LoadSlotsFile(file.Path(), &labels, &why)) << why;
    EXPECT_EQ(labels, (std::map<std::string, std::string>{{"1-1.1", "A1"}, {"1-1.4", "B8"}}));

    const struct {
        const char* text;
        const char* reason;
    } bad[] = {
        {"A1 1-1.1\n", ":1: expected 'LABEL = PLACE'"},
        {"A1 = 1-1.1\nA1 = 1-1.2\n", ":2: the label A1 is given twice"},
        {"A1 = 1-1.1\nA2 = 1-1.1\n", ":2: the place 1-1.1 is given twice"},
        {"= 1-1.1\n", ":1: expected"},
    };
    for (const auto& each : bad) {
        std::ofstream(file.Path()) << each.text;
        labels.clear();
        EXPECT_FALSE(LoadSlotsFile(file.Path(), &labels, &why)) << each.text;
        EXPECT_NE(why.find(each.reason), std::string::npos) << why;
    }
}

TEST(StationDisplay, RowsFitTheWidth)
{
    TSlotStatus row;
    row.label = "A1";
    row.serial = "KV000001";
    row.step = "program memory";
    row.steps = 1119;
    row.totalSteps = 2238;
    row.leftSeconds = 12.0;
    for (int columns : {20, 40, 60, 80, 100, 200}) {
        const std::string line = TStationDisplay::FormatRow(columns, &row);
        EXPECT_LE(static_cast<int>(line.size()), columns - 1) << columns;
        EXPECT_LE(static_cast<int>(TStationDisplay::FormatRow(columns, nullptr).size()),
                  columns - 1);
    }
    const std::string wide = TStationDisplay::FormatRow(100, &row);
    // Half the steps taken: half the bar filled.
    const std::size_t open = wide.find('[');
    const std::size_t close = wide.find(']');
    ASSERT_NE(close, std::string::npos) << wide;
    const std::string bar = wide.substr(open + 1, close - open - 1);
    EXPECT_EQ(std::count(bar.begin(), bar.end(), '#'), static_cast<long>(bar.size() / 2)) << wide;
    EXPECT_NE(wide.find("0:12"), std::string::npos) << wide;
    row.result = TOutcome::SUCCESS;
    row.again = true;
    EXPECT_NE(TStationDisplay::FormatRow(100, &row).find("success (again)"), std::string::npos);
}

// What a device or a file gave is shown, never obeyed: a serial number
// holding an escape sequence cannot move the cursor or retitle the window.
TEST(StationDisplay, ControlCharactersAreShownAsEscapes)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"KV000001", "KV000001"},
        {"\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},  // a window title
        {"A\x1b[2J", "A\\x1B[2J"},                   // clear the screen
        {"tab\there\r\n", "tab\\x09here\\x0D\\x0A"},
        {"del\x7f", "del\\x7F"},
        {"\xc2\x9b" "2J", "\\xC2\\x9B2J"},              // CSI as a UTF-8 C1 control
        {"Größe \xc2\xa0", "Größe \xc2\xa0"},          // text (a no-break space) stays
        {"KV\xe9", "KV\xe9"},                          // Latin-1 bytes are no controls
    };
    for (const auto& each : cases) {
        EXPECT_EQ(TerminalText(each.text), each.shown) << each.text;
    }
    EXPECT_EQ(FitCell("A\x1b", 6), "A\\x1B ");
    EXPECT_EQ(TStationDisplay::SlotWidth({"A\x1b[2J"}), 8);
}

// Labels that differ only at their end stay apart, however long; the slot
// column is as wide as the longest label, up to its cap.
TEST(StationDisplay, TheSlotColumnFitsItsLabelsAndKeepsTheirEnds)
{
    const struct {
        const char* text;
        int width;
        const char* shown;
    } cells[] = {
        {"A1", 8, "A1      "},
        {"/dev/pts/16", 11, "/dev/pts/16"},
        {"/dev/pts/16", 8, "/d~ts/16"},
        {"Bench-A-01", 8, "Be~-A-01"},
        {"Bench-A-02", 8, "Be~-A-02"},
        {"Größe-Bank-1", 7, "Gr~nk-1"},  // characters, not bytes
        {"x", 0, ""},
    };
    for (const auto& each : cells) {
        EXPECT_EQ(FitCell(each.text, each.width), each.shown) << each.text << " in " << each.width;
    }
    EXPECT_EQ(TStationDisplay::SlotWidth({"A1", "A2"}), 4);  // the heading's
    EXPECT_EQ(TStationDisplay::SlotWidth({"A1", "Bench-A-01"}), 10);
    EXPECT_EQ(TStationDisplay::SlotWidth({std::string(64, 'L')}), TStationDisplay::SLOT_WIDTH_MOST);

    TSlotStatus first;
    first.label = "Bench-A-01";
    first.serial = "KV000001";
    TSlotStatus second = first;
    second.label = "Bench-A-02";
    const int width = TStationDisplay::SlotWidth({first.label, second.label});
    EXPECT_NE(TStationDisplay::FormatRow(100, &first, width).find("Bench-A-01"), std::string::npos);
    EXPECT_NE(TStationDisplay::FormatRow(100, &first, width),
              TStationDisplay::FormatRow(100, &second, width));
    EXPECT_EQ(TStationDisplay::FormatRow(100, nullptr, width).find("SERIAL"),
              TStationDisplay::FormatRow(100, &first, width).find("KV000001"))
        << "the serial column starts where its heading does";
}

// The central record's state is the table's last line, redrawn with it and
// cut at the terminal's width; in a pipe it is a line only when said.
TEST(StationDisplay, TheStatusLineEndsTheTableAndIsSaidInAPipeOnlyWhenAsked)
{
    TSlotStatus row;
    row.key = "A1";
    row.label = "A1";
    row.serial = "KV000001";
    row.step = "erase";
    std::ostringstream terminal;
    TStationDisplay table(terminal, true, false, [] { return 40; });
    table.SetRow(row);
    table.SetStatusLine("central: 12 waiting, last error: server closed the connection\x1b[2J",
                        true);
    table.Redraw(0, true);
    const std::string frame = terminal.str();
    EXPECT_NE(frame.find("central: 12 waiting, last error: serve~\x1b[K\n"), std::string::npos)
        << frame;
    // Header, row, status line: the next frame goes up three lines.
    table.Redraw(1000000, true);
    EXPECT_NE(terminal.str().find("\r\x1b[3A", frame.size()), std::string::npos);

    std::ostringstream pipe;
    TStationDisplay lines(pipe, false, false);
    lines.SetStatusLine("central: 3 waiting", false);
    lines.Redraw(0, true);
    EXPECT_EQ(pipe.str(), "");
    lines.SetStatusLine("central: 3 waiting, last error: \x1b[2J", true);
    EXPECT_EQ(pipe.str(), "central: 3 waiting, last error: \\x1B[2J\n");

    std::ostringstream quiet;
    TStationDisplay none(quiet, false, true);
    none.SetStatusLine("central: up to date", true);
    EXPECT_EQ(quiet.str(), "");
}

TEST(StationDisplay, SlotsSortInNaturalOrder)
{
    std::vector<std::string> slots = {"/dev/pts/16", "A10", "/dev/pts/9", "A2", "A02b", "B1",
                                      "A1", "/dev/pts/100"};
    std::sort(slots.begin(), slots.end(), NaturalLess);
    EXPECT_EQ(slots, (std::vector<std::string>{"/dev/pts/9", "/dev/pts/16", "/dev/pts/100", "A1",
                                               "A2", "A02b", "A10", "B1"}));
    EXPECT_FALSE(NaturalLess("A1", "A1"));
    EXPECT_NE(NaturalLess("A01", "A1"), NaturalLess("A1", "A01")) << "a strict order";
}

TEST(StationDisplay, OneLinePerEventInAPipe)
{
    std::ostringstream out;
    TStationDisplay display(out, false, false);
    TSlotStatus row;
    row.key = "k";
    row.label = "A1";
    display.SetRow(row);
    display.Event("k", "erase", 0);
    display.Redraw(0, true);
    EXPECT_EQ(out.str(), "A1 -: erase\n");
}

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
    std::string why;
    ASSERT_TRUE(log.Open(file_.Path(), &why)) << why;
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
    std::string why;
    ASSERT_TRUE(log.Open(file_.Path(), &why)) << why;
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
    std::string why;
    ASSERT_TRUE(log.Open(file_.Path(), &why)) << why;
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
    std::string why;
    std::vector<TAttemptRecord> found;
    {
        TStationLog reader;
        ASSERT_TRUE(reader.OpenForReading(file_.Path(), &why)) << why;
        ASSERT_TRUE(reader.Query(TLogFilter{}, &found)) << reader.LastError();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].signal, std::nullopt);
    }
    TStationLog station;
    ASSERT_TRUE(station.Open(file_.Path(), &why)) << why;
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
}

// Every write raises a row's revision; a confirmation holds only for the
// revision that was read, so a row written after it was sent goes again.
TEST_F(StationLogTest, ARowWaitsUntilItsLatestWriteIsConfirmed)
{
    TStationLog log;
    std::string why;
    ASSERT_TRUE(log.Open(file_.Path(), &why)) << why;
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
    std::string why;
    ASSERT_TRUE(first.Open(file_.Path(), &why)) << why;
    ASSERT_TRUE(second.Open(file_.Path(), &why)) << why;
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
    ASSERT_TRUE(reader.OpenForReading(file_.Path(), &why)) << why;
    std::vector<TAttemptRecord> rows;
    ASSERT_TRUE(reader.Query(TLogFilter{}, &rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].result, "success");
    EXPECT_EQ(rows[1].result, "programming error");
}

}  // namespace
