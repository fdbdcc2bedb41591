// What scripts read from korvat-flash, against golden files (tests/cli/golden):
// the single upgrade's --json object (success, a programming error, refused
// input), the station log's schema (what `sqlite3` users query) and its
// exports (CSV, JSON Lines, the table), run
// in-process against the simulated device on the virtual clock. The log's
// rows hold a Latin-1 byte, control characters, quotes, commas and UTF-8,
// so the escape and quoting rules are pinned as well as field names and
// order.
//
// The image's SHA-256 stands as <image sha256> in the goldens: it is the
// embedded image's (or, with a --hex file, the table's over it), which
// changes with the firmware, not with the format.

#include "flash_fixture.h"
#include "golden_file.h"

#include "station/attempt_log.h"
#include "image/image_digest.h"
#include "support/temp_file.h"

#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string WithoutImageDigest(std::string text,
                               const std::string& digest = ImageDigest(false).sha256)
{
    for (std::size_t at = text.find(digest); at != std::string::npos; at = text.find(digest)) {
        text.replace(at, digest.size(), "<image sha256>");
    }
    return text;
}

class GoldenReport : public FlashOnSimulatedUsb {};

TEST_F(GoldenReport, SuccessfulUpgrade)
{
    const TFlashRun run = Run({"--fast", "--json", "-q"});
    ASSERT_EQ(run.status, FLASH_EXIT_OK) << run.err;
    ExpectGolden("report_success.json", WithoutImageDigest(run.out));
}

// A signed image's report: the committed signed fixture (its key's id is
// fixed, tests/image/signatures) on top of the embedded image, the release
// and the key after the others. The device holds the file's bytes after a
// whole upgrade.
TEST_F(GoldenReport, ASignedImagesReportEndsWithItsReleaseAndKey)
{
    const std::string signatures = KORVAT_SIGNATURES_DIR;
    const TFlashRun run = Run({"--fast", "--json", "-q", "--hex", signatures + "/release.hex",
                               "--trusted-key", signatures + "/key-a.pub"});
    ASSERT_EQ(run.status, FLASH_EXIT_OK) << run.err;
    ExpectGolden("report_signed.json", WithoutImageDigest(run.out, ImageDigest(true).sha256));
    for (std::uint32_t offset = 0; offset < 0x20; ++offset) {
        std::uint8_t held = 0xFF;
        EXPECT_TRUE(Device().Peek(0x400 + offset, &held));
        EXPECT_EQ(held, offset) << "at 0x" << std::hex << 0x400 + offset;
    }
    EXPECT_TRUE(Device().Violations().empty());
    EXPECT_FALSE(Device().InBootloader()) << "the final command sends it back to its application";
}

TEST_F(GoldenReport, ProgrammingErrorOfADeviceWithAnOddSerial)
{
    // A Latin-1 byte and DEL in the serial number: the report's escape rule.
    ksim::d2xx::SimSetDevices({"Nembra"}, {std::string("KV\xE9\x7F" "01")});
    // The device goes as it handles its 51st request (the version and 50 erases).
    Device().Faults().unplugAfterRequests = 51;
    const TFlashRun run = Run({"--fast", "--json", "-q"});
    ASSERT_EQ(run.status, FLASH_EXIT_PROGRAMMING_ERROR) << run.err;
    ExpectGolden("report_programming_error.json", WithoutImageDigest(run.out));
}

TEST_F(GoldenReport, RefusedInput)
{
    const TFlashRun run = Run({"--json", "--hex", "/nonexistent/korvat.hex"});
    ASSERT_EQ(run.status, FLASH_EXIT_USAGE) << run.err;
    ExpectGolden("report_bad_input.json", run.out);
}

// A log of four attempts: a success, a programming error, a crash cut off
// with no end and no serial, and one whose values carry what must be
// escaped or quoted.
class GoldenLog : public FlashOnSimulatedUsb {
protected:
    void SetUp() override
    {
        FlashOnSimulatedUsb::SetUp();
        TStationLog log;
        std::string why;
        ASSERT_TRUE(log.Open(file_.Path(), &why)) << why;
        for (TAttemptRecord record : Records()) {
            const TAttemptRecord finished = record;
            record.result = "running";
            ASSERT_TRUE(log.Begin(&record)) << log.LastError();
            TAttemptRecord end = finished;
            end.id = record.id;
            ASSERT_TRUE(log.Finish(end)) << log.LastError();
        }
    }
    void TearDown() override
    {
        for (const char* suffix : {"-wal", "-shm"}) {
            std::remove((file_.Path() + suffix).c_str());
        }
        FlashOnSimulatedUsb::TearDown();
    }

    static std::vector<TAttemptRecord> Records()
    {
        TAttemptRecord base;
        base.host = "bench-a";
        base.programVersion = "korvat-flash 1.3.0 (Korvat Firmware 1V03)";
        base.imageName = "embedded";
        base.imageSha256 = std::string(64, 'c');
        base.port = "USB";
        base.route = "USB";
        base.stationPid = 4242;

        TAttemptRecord success = base;
        success.startedUtc = "2026-12-14T09:58:31Z";
        success.endedUtc = "2026-12-14T09:58:57Z";
        success.slotLabel = "A1";
        success.place = "1-1.2";
        success.serial = "KV000001";
        success.result = "success";
        success.exitStatus = 0;
        success.attempts = 1;
        success.durationSeconds = 25.5744;
        success.bytesSent = 15061;
        success.bytesReceived = 5526;

        TAttemptRecord failed = base;
        failed.startedUtc = "2026-12-14T10:00:00Z";
        failed.endedUtc = "2026-12-14T10:00:03Z";
        failed.slotLabel = "A2";
        failed.place = "1-1.3";
        failed.serial = "KV000002";
        failed.port = "/dev/ttyUSB1";
        failed.route = "serial";
        failed.result = "programming error";
        failed.exitStatus = 1;
        failed.failedStep = "erase";
        failed.failedAddress = 0x200 + 64 * 49;
        failed.resultCode = -1;
        failed.attempts = 4;
        failed.durationSeconds = 3.0005;
        failed.bytesSent = 812;
        failed.bytesReceived = 0;

        TAttemptRecord crashed = base;
        crashed.startedUtc = "2026-12-14T10:01:00Z";
        crashed.slotLabel = "A3";
        crashed.place = "1-1.4";
        crashed.result = "cut off";
        crashed.failedStep = "program write";
        crashed.failedAddress = 0x1FC0;
        crashed.exitStatus = 137;
        crashed.signal = 9;
        crashed.bytesSent = 7;

        TAttemptRecord odd = base;
        odd.startedUtc = "2026-12-14T10:02:00Z";
        odd.endedUtc = "2026-12-14T10:02:01Z";
        odd.host = "b\xC3\xA4nk";  // UTF-8 stays as it is
        odd.imageName = "korvat.hex + a,b \"new\".hex";
        odd.slotLabel = std::string("tab\there\r\nline\x01\x1F\x7F", 18);
        odd.place = "back\\slash";
        odd.serial = "KV00\xE9";       // Latin-1
        odd.port = "/dev/tty\xFF\x80";  // not UTF-8 at all
        odd.result = "bad input";
        odd.exitStatus = 2;
        odd.durationSeconds = 0.0;
        return {success, failed, crashed, odd};
    }

    std::string Export(const char* format)
    {
        const TFlashRun run = Run({"log", "--log", file_.Path(), "--format", format});
        EXPECT_EQ(run.status, FLASH_EXIT_OK) << run.err;
        return run.out;
    }

    TTempFile file_{"golden-log", ".sqlite"};
};

TEST_F(GoldenLog, Schema)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file_.Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master ORDER BY name", -1, &query,
                                 nullptr),
              SQLITE_OK);
    std::string schema;
    while (sqlite3_step(query) == SQLITE_ROW) {
        const unsigned char* sql = sqlite3_column_text(query, 0);
        schema += sql != nullptr ? reinterpret_cast<const char*>(sql) : "NULL";
        schema += ";\n";
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    ExpectGolden("log_schema.sql", schema);
}

TEST_F(GoldenLog, CsvExport)
{
    ExpectGolden("log_export.csv", Export("csv"));
}

TEST_F(GoldenLog, JsonLinesExport)
{
    ExpectGolden("log_export.jsonl", Export("jsonl"));
}

TEST_F(GoldenLog, Table)
{
    ExpectGolden("log_table.txt", Export("table"));
}

}  // namespace
