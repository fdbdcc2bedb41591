// The workers' protocol: what a worker writes is what its station reads,
// byte for byte as scripts and older stations expect it.

#include "station/worker_protocol.h"

#include <gtest/gtest.h>

#include <string>

// Whole lines are compared as exact text, so key order, the space after each colon, the decimals
// and the closing newline are all fixed here. A change that still parses as the same JSON fails
// this test.
TEST(WorkerProtocol, EventsAreWrittenAsScriptsReadThem)
{
    EXPECT_EQ(FormatPhaseEvent("program write"),
              "{\"event\": \"phase\", \"phase\": \"program write\"}\n");
    TProgressEvent progress;
    progress.steps = 12;
    progress.total = 140;
    // One decimal is written, rounded: 21.46 becomes 21.5. With no address set, the line has no
    // address key at all, rather than a null.
    progress.leftSeconds = 21.46;
    EXPECT_EQ(FormatProgressEvent(progress),
              "{\"event\": \"progress\", \"steps\": 12, \"total\": 140, \"left_s\": 21.5}\n");
    // A negative time left is written as it stands, as -1.0. An address that is set adds its key
    // at the end in decimal: 0x1FC0 is 8128.
    progress.leftSeconds = -1.0;
    progress.address = 0x1FC0;
    EXPECT_EQ(FormatProgressEvent(progress),
              "{\"event\": \"progress\", \"steps\": 12, \"total\": 140, \"left_s\": -1.0, "
              "\"address\": 8128}\n");
}

TEST(WorkerProtocol, EachLineReadsBackAsWritten)
{
    // The quotes and the newline inside the name have to be escaped, or the event would break into
    // two lines on the pipe. The line is parsed with its own closing newline still on it.
    const TWorkerLine phase = ParseWorkerLine(FormatPhaseEvent("EEPROM write \"x\"\n"));
    ASSERT_EQ(phase.kind, TWorkerLine::TKind::PHASE);
    EXPECT_EQ(phase.phase, "EEPROM write \"x\"\n");

    TProgressEvent sent;
    sent.steps = 3;
    sent.total = 9;
    // 4.5 survives the one decimal of the written line, so it can be compared for equality. A
    // value such as 21.46 would read back as 21.5.
    sent.leftSeconds = 4.5;
    sent.address = 0x200;
    const TWorkerLine progress = ParseWorkerLine(FormatProgressEvent(sent));
    ASSERT_EQ(progress.kind, TWorkerLine::TKind::PROGRESS);
    EXPECT_EQ(progress.progress.steps, 3);
    EXPECT_EQ(progress.progress.total, 9);
    EXPECT_DOUBLE_EQ(progress.progress.leftSeconds, 4.5);
    EXPECT_EQ(progress.progress.address, 0x200u);

    TWorkerReport report;
    report.result = TOutcome::PROGRAMMING_ERROR;
    report.exitCode = 1;
    report.step = "program write";
    report.address = 0x0440;
    report.resultCode = 3;
    report.resultCodeName = "WRITE_FAILED";
    report.attempts = 4;
    report.deviceSerial = "KV\xE9";  // Latin-1, not UTF-8: written as \u00E9
    report.port = "/dev/ttyUSB0";
    report.imageSha256 = "9c1f";
    // Microseconds are written as seconds with six decimals, 25.574001, so no digit is lost and
    // the count reads back below as the same integer.
    report.durationMicros = 25574001;
    report.bytesSent = 15061;
    report.bytesReceived = 5526;
    const std::string line = FormatWorkerReport(report);
    EXPECT_EQ(line,
              "{\"result\": \"programming error\", \"exit_code\": 1, \"step\": \"program write\", "
              "\"address\": 1088, \"result_code\": 3, \"result_code_name\": \"WRITE_FAILED\", "
              "\"attempts\": 4, \"device_serial\": \"KV\\u00E9\", \"port\": \"/dev/ttyUSB0\", "
              "\"image_sha256\": \"9c1f\", \"duration_s\": 25.574001, \"bytes_sent\": 15061, "
              "\"bytes_received\": 5526}\n");
    const TWorkerLine read = ParseWorkerLine(line);
    ASSERT_EQ(read.kind, TWorkerLine::TKind::REPORT);
    EXPECT_EQ(read.report.result, TOutcome::PROGRAMMING_ERROR);
    EXPECT_EQ(read.report.exitCode, 1);
    EXPECT_EQ(read.report.step, "program write");
    EXPECT_EQ(read.report.address, 0x0440u);
    EXPECT_EQ(read.report.resultCode, 3);
    EXPECT_EQ(read.report.resultCodeName, "WRITE_FAILED");
    EXPECT_EQ(read.report.attempts, 4);
    // The text does not come back byte for byte: the single byte E9 is sent as the escape for
    // U+00E9, which in UTF-8 is the two bytes C3 A9.
    EXPECT_EQ(read.report.deviceSerial, "KV\xC3\xA9");  // its Latin-1 reading, in UTF-8
    EXPECT_EQ(read.report.port, "/dev/ttyUSB0");
    EXPECT_EQ(read.report.durationMicros, 25574001u);
    EXPECT_EQ(read.report.bytesSent, 15061u);
    EXPECT_EQ(read.report.bytesReceived, 5526u);
    // In an untouched report the unset values are written as null and keep their keys, while the
    // port is an empty text. The image release has no keys at all here.
    EXPECT_EQ(FormatWorkerReport(TWorkerReport{}),
              "{\"result\": \"unknown\", \"exit_code\": 0, \"step\": null, \"address\": null, "
              "\"result_code\": null, \"result_code_name\": null, \"attempts\": 0, "
              "\"device_serial\": null, \"port\": \"\", \"image_sha256\": null, "
              "\"duration_s\": 0.000000, \"bytes_sent\": 0, \"bytes_received\": 0}\n");
    // The null step must read back as no value, not as an empty text.
    EXPECT_FALSE(ParseWorkerLine(FormatWorkerReport(TWorkerReport{})).report.step);
}

TEST(WorkerProtocol, ASignedImagesReportEndsWithItsReleaseAndKey)
{
    TWorkerReport report;
    report.result = TOutcome::SUCCESS;
    report.imageRelease = {"korvat-firmware 1V04", "0123456789ABCDEF"};
    const std::string line = FormatWorkerReport(report);
    // The text searched for runs from bytes_received to the closing brace and newline, which
    // proves that the two release keys come last and in this order.
    EXPECT_NE(line.find("\"bytes_received\": 0, \"image_release\": \"korvat-firmware 1V04\", "
                        "\"image_key_id\": \"0123456789ABCDEF\"}\n"),
              std::string::npos)
        << line;
    EXPECT_EQ(ParseWorkerLine(line).report.imageRelease, report.imageRelease);
    // A release no key vouched for (the embedded image's) leaves the report as it was.
    report.imageRelease = {"stand-in", ""};
    // With an empty key id neither key is written, even though the release has a name, so reading
    // the line back gives a default TImageRelease.
    EXPECT_EQ(FormatWorkerReport(report).find("image_release"), std::string::npos);
    EXPECT_EQ(ParseWorkerLine(FormatWorkerReport(report)).report.imageRelease, TImageRelease{});
}

// The lines cover an empty line, plain text, JSON that is no object, an object cut short, an
// unknown event, an object with neither an event nor a result, a result that is no text, and a
// bare string. Each must come back as OTHER.
TEST(WorkerProtocol, StrayOutputIsIgnored)
{
    for (const char* line : {"", "korvat-flash: hello", "[1, 2]", "{\"event\": \"phase\"",
                             "{\"event\": \"later\", \"x\": 1}", "{\"summary\": true}",
                             "{\"result\": 0}", "\"result\""}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(ParseWorkerLine(line).kind, TWorkerLine::TKind::OTHER);
    }
    // A result that is a text but not a known word reads as UNKNOWN, whereas the number 0 above
    // keeps the line from being a report.
    EXPECT_EQ(ParseWorkerLine("{\"result\": \"later word\"}").report.result, TOutcome::UNKNOWN);
}
