// korvat-flash --json: the object's format and escaping, and the reader
// the tests check it with.

#include "cli/json_report.h"
#include "json_check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

TEST(JsonReport, AFailureReportParsesWithEveryField)
{
    TFlashReport report;
    report.result = TOutcome::PROGRAMMING_ERROR;
    report.exitCode = 1;
    report.step = "erase";
    report.address = 0x200;
    report.resultCode = -5;
    report.attempts = 4;
    // The quote and the newline both need escaping: a raw newline here would also break the
    // one-line check below.
    report.deviceSerial = "KV\"01\n";
    report.port = "/dev/tty\\odd";
    report.imageSha256 = std::string(64, 'a');
    // One microsecond past three seconds: the fraction must keep its leading zeros, 3.000001 and
    // not 3.1.
    report.durationMicros = 3'000'001;
    report.bytesSent = 10;
    report.bytesReceived = 2;

    const std::string json = FormatJsonReport(report);
    EXPECT_EQ(json.back(), '\n');
    // The first newline found must be the last character, so none can stand inside the object.
    EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line";
    std::map<std::string, TJsonValue> members;
    TJsonReader reader;
    ASSERT_TRUE(reader.Parse(json, &members)) << json << " at " << reader.where();
    // Counted before the lookups, because operator[] on the map adds an entry for a key that is
    // missing.
    EXPECT_EQ(members.size(), 13u);
    EXPECT_EQ(members["result"].text, "programming error");
    EXPECT_EQ(members["exit_code"].text, "1");
    EXPECT_EQ(members["step"].text, "erase");
    // 0x200 in decimal, as JSON has no hexadecimal numbers.
    EXPECT_EQ(members["address"].text, "512");
    EXPECT_EQ(members["result_code"].text, "-5");
    EXPECT_EQ(members["result_code_name"].text, "ERR_NO_ATTEMPTS_LEFT");
    EXPECT_EQ(members["attempts"].text, "4");
    EXPECT_EQ(members["device_serial"].text, "KV\"01\n");
    EXPECT_EQ(members["port"].text, "/dev/tty\\odd");
    EXPECT_EQ(members["duration_s"].text, "3.000001");
    EXPECT_EQ(members["bytes_sent"].text, "10");
    EXPECT_EQ(members["bytes_received"].text, "2");
}

TEST(JsonReport, UnknownFieldsAreNullAndACountHasNoCodeName)
{
    TFlashReport report;
    report.result = TOutcome::PROGRAMMING_ERROR;
    report.exitCode = 1;
    report.step = "version";
    // Positive, unlike the -5 above, so the number is reported but no error name goes with it.
    report.resultCode = 4;  // the version reply's byte count
    const std::string json = FormatJsonReport(report);
    std::map<std::string, TJsonValue> members;
    TJsonReader reader;
    ASSERT_TRUE(reader.Parse(json, &members)) << json;
    EXPECT_EQ(members["result_code"].text, "4");
    EXPECT_EQ(members["result_code_name"].text, "null");
    // Never set in this report: null keeps it distinct from a failure at address 0.
    EXPECT_EQ(members["address"].text, "null");
    EXPECT_EQ(members["device_serial"].text, "null");
    EXPECT_EQ(members["image_sha256"].text, "null");
}

TEST(JsonReader, RejectsWhatIsNotJson)
{
    // In order: trailing comma, missing colon, raw newline in a string, leading zero, text after
    // the object, unknown escape, repeated key. The last is stricter than JSON's grammar, which
    // lets a key repeat.
    for (const char* bad : {"{\"a\": 1,}", "{\"a\" 1}", "{\"a\": \"x\ny\"}", "{\"a\": 01}",
                            "{\"a\": 1} x", "{\"a\": \"\\q\"}", "{\"a\": 1, \"a\": 2}"}) {
        SCOPED_TRACE(bad);
        std::map<std::string, TJsonValue> members;
        TJsonReader reader;
        EXPECT_FALSE(reader.Parse(bad, &members));
    }
}

}  // namespace
