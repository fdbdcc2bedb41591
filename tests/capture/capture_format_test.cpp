// The capture format: what the writer writes reads back the same, the
// header's late values are filled in place, and every broken file is
// refused with its line and what was wrong.
#include "capture/capture_format.h"
#include "capture/capture_writer.h"

#include "support/file_text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Leaves event.line unset, since the line number is something the reader finds out.
TCaptureEvent Event(std::uint64_t micros, const std::string& name,
                    std::vector<std::pair<std::string, std::string>> inputs, long long status,
                    std::vector<std::pair<std::string, std::string>> outputs)
{
    TCaptureEvent event;
    event.micros = micros;
    event.name = name;
    event.inputs = std::move(inputs);
    event.status = status;
    event.outputs = std::move(outputs);
    return event;
}

// A small, good capture to break in the table below.
const char* const GOOD =
    "korvat-capture 1\n"
    "program korvat-flash 1.3.0 (Korvat Firmware 1V03)\n"
    "arguments --fast --hex my%20file.hex\n"
    "route usb    \n"
    "image-sha256 00ff\n"
    "chip-description Nembra\n"
    "chip-serial KV000001\n"
    "started 2026-12-19T14:30:00Z\n"
    "events\n"
    "0.000010 FT_Write data=0F0F0002FE04 -> 0 written=6\n"
    "0.150020 FT_Read count=6 -> 0 data=0F0F01030000 read=6\n"
    "end Programming Succesfull\n";

// Takes the writer through a session in which route and chip become known only after the first
// event is written, then reads the file back. Filling in the header late must neither damage nor
// move the events already there.
TEST(CaptureFormat, WhatTheWriterWritesReadsBackWithTheLateHeaderValues)
{
    TTempDir dir;
    const std::string path = dir.File("session.capture");
    {
        // The inner block ends the writer's life before the file is read.
        TCaptureWriter writer;
        TCaptureHeader header;
        header.program = "korvat-flash 1.3.0";
        // The space and the empty last argument would be lost if the words were simply joined with
        // spaces.
        header.arguments = {"--fast", "--hex", "my file.hex", ""};
        header.imageSha256 = "abc";
        header.started = "2026-12-19T14:30:00Z";
        ASSERT_TRUE(writer.Open(path, header, false));
        // Written before the route and chip are set, so the header lines above it have to be
        // filled in afterwards.
        writer.Write(Event(12, "FT_OpenEx", {{"flags", "2"}, {"key", "Nembra"}}, 0, {}));
        writer.SetRoute("usb");
        writer.SetRoute("serial");  // the first route named stays
        writer.SetChip("Nembra Board 2", "KV000001");
        writer.Write(Event(1'500'001, "FT_Write", {{"data", CaptureHex({0x0F, 0x00})}}, 0,
                           {{"written", "2"}}));
        writer.Finish("Programming Succesfull");
        EXPECT_FALSE(writer.Failed());
    }
    TCapture capture;
    std::string error;
    ASSERT_TRUE(ReadCaptureFile(path, &capture, &error)) << error;
    EXPECT_EQ(capture.header.arguments,
              (std::vector<std::string>{"--fast", "--hex", "my file.hex", ""}));
    EXPECT_EQ(capture.header.route, "usb");
    EXPECT_EQ(capture.header.chipDescription, "Nembra Board 2");
    EXPECT_EQ(capture.header.chipSerial, "KV000001");
    // Fatal, because the checks below index both events.
    ASSERT_EQ(capture.events.size(), 2u);
    EXPECT_EQ(capture.events[0].line, 10);
    EXPECT_EQ(*capture.events[0].Input("key"), "Nembra");
    EXPECT_EQ(capture.events[1].micros, 1'500'001u);
    EXPECT_EQ(*capture.events[1].Input("data"), "0F00");
    EXPECT_EQ(*capture.events[1].Output("written"), "2");
    EXPECT_EQ(capture.endText, "Programming Succesfull");
    // Looks at the raw text as well, because a mistake shared by writer and reader would survive
    // the round trip. 1500001 microseconds must appear as 1.500001, with six decimals.
    EXPECT_NE(FileText(path).find("1.500001 FT_Write data=0F00 -> 0 written=2\n"), std::string::npos);
}

// The serial number is offered by both ways in, the header given to Open and the later SetChip,
// and neither may let it through.
TEST(CaptureFormat, AMaskedSerialNumberNeverReachesTheFile)
{
    TTempDir dir;
    const std::string path = dir.File("masked.capture");
    TCaptureWriter writer;
    TCaptureHeader header;
    header.chipSerial = "KV000777";
    ASSERT_TRUE(writer.Open(path, header, true));
    writer.SetChip("Nembra", "KV000777");
    writer.Finish("");
    // The writer is still alive here, so Finish alone must have brought the text to the file.
    const std::string text = FileText(path);
    EXPECT_EQ(text.find("KV000777"), std::string::npos);
    // An empty file would pass the check above; this one shows that the line was written, with the
    // mask in place of the number.
    EXPECT_NE(text.find("chip-serial (masked)"), std::string::npos);
}

// The sample text holds the characters the format itself uses: the space between words, the
// newline between lines, the = between key and value and the % of the escapes, plus a byte outside
// ASCII.
TEST(CaptureFormat, TextAndBytesSurviveTheirEncodings)
{
    std::string decoded;
    ASSERT_TRUE(ParseCaptureText(CaptureText("a b%c\n=\xff"), &decoded));
    EXPECT_EQ(decoded, "a b%c\n=\xff");
    EXPECT_EQ(CaptureText("a b"), "a%20b");
    std::vector<std::uint8_t> bytes;
    // Lower-case digits are accepted on reading.
    EXPECT_TRUE(ParseCaptureHex("00a1FF", &bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0xA1, 0xFF}));
    // The three refusals are an odd number of digits, a character that is no hex digit, and an
    // escape cut after its first digit.
    EXPECT_FALSE(ParseCaptureHex("0", &bytes));
    EXPECT_FALSE(ParseCaptureHex("0G", &bytes));
    EXPECT_FALSE(ParseCaptureText("%4", &decoded));
}

// One edit to GOOD and the exact message it must cause. Each case makes a single change, so the
// message can be tied to it.
struct TBrokenCase {
    // Names the case in failure messages and, with its other characters replaced, in the test's
    // name.
    const char* what;
    std::string from;  // replaced in GOOD (empty: the text is `to` alone)
    std::string to;
    // Compared as a whole, line number included, so a change of wording in the reader has to be
    // made here too.
    std::string error;
};

class CaptureBroken : public testing::TestWithParam<TBrokenCase> {};

TEST_P(CaptureBroken, IsRefusedWithItsLineAndWhatWasWrong)
{
    const TBrokenCase& c = GetParam();
    std::string text = GOOD;
    if (c.from.empty()) {
        text = c.to;
    } else {
        const std::size_t at = text.find(c.from);
        // If GOOD changes and a case no longer matches, the test stops here with the case's name;
        // replace() would throw on npos.
        ASSERT_NE(at, std::string::npos) << c.what;
        text.replace(at, c.from.size(), c.to);
    }
    TCapture capture;
    std::string error;
    EXPECT_FALSE(ParseCapture(text, &capture, &error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureBroken,
    testing::Values(
        TBrokenCase{"a newer version", "korvat-capture 1", "korvat-capture 2",
                    "line 1: capture format 2; this program reads 1"},
        TBrokenCase{"an older version", "korvat-capture 1", "korvat-capture 0",
                    "line 1: capture format 0; this program reads 1"},
        TBrokenCase{"not a capture", "", "# korvat-flash trace\n",
                    "line 1: not a capture: it does not begin with \"korvat-capture <version>\""},
        TBrokenCase{"an empty file", "", "", "line 1: empty: no \"korvat-capture\" line"},
        TBrokenCase{"cut inside a line", "read=6\nend Programming Succesfull\n", "read=",
                    "line 11: cut short (the file ends inside a line)"},
        TBrokenCase{"cut after a whole line", "end Programming Succesfull\n", "",
                    "line 11: the capture has no \"end\" line: the session was cut short"},
        TBrokenCase{"cut inside the header", "", "korvat-capture 1\nprogram x\n",
                    "line 2: the header has no \"events\" line: cut short"},
        TBrokenCase{"a header line missing", "chip-serial KV000001\n", "",
                    "line 8: the header has no \"chip-serial\" line"},
        TBrokenCase{"an unknown header line", "started", "begun",
                    "line 8: \"begun\" is no header line"},
        TBrokenCase{"a bad route", "route usb    ", "route bluetooth",
                    "line 4: route \"bluetooth\": usb, serial or unknown"},
        TBrokenCase{"no arrow", "count=6 -> 0 data=0F0F01030000 read=6", "count=6",
                    "line 11: no '->' between the call and its status"},
        TBrokenCase{"no status", "-> 0 written", "-> x written",
                    "line 10: no status (a number) after '->'"},
        TBrokenCase{"a bad time", "0.150020", "0.15002",
                    "line 11: \"0.15002\" is no time (seconds with six decimals)"},
        TBrokenCase{"time going back", "0.150020", "0.000009",
                    "line 11: its time is before the line above's"},
        TBrokenCase{"bytes that are not hex", "data=0F0F01030000", "data=0F0F0103000",
                    "line 11: data=0F0F0103000 is not bytes in hex"},
        TBrokenCase{"a word without =", "count=6", "count6",
                    "line 11: \"count6\" is not key=value"},
        TBrokenCase{"lines after the end", "Succesfull\n", "Succesfull\n0.2 x -> 0\n",
                    "line 13: lines after the \"end\" line"}),
    [](const testing::TestParamInfo<TBrokenCase>& info) {
        // gtest takes only letters, digits and underscores in a parameter's name, so "a newer
        // version" becomes "a_newer_version". Names must also be unique in the table, so two texts
        // may not differ in punctuation alone.
        std::string name = info.param.what;
        for (char& c : name) {
            // The cast matters because std::isalnum is undefined for negative values, which a
            // plain char can hold.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

}  // namespace

namespace {

// A capture is read within its limits, a chunk at a time: past either it is
// refused without being read to its end.
TEST(CaptureFormat, AFileOrALinePastTheLimitsIsRefused)
{
    TTempDir dir;
    const std::string path = dir.Write("good.capture", GOOD);
    const std::size_t size = std::string(GOOD).size();
    const std::size_t longest = std::string("0.150020 FT_Read count=6 -> 0 data=0F0F01030000 read=6").size();
    const struct {
        const char* name;
        TCaptureLimits limits;
        const char* error;  // "" when it reads
    } cases[] = {
        {"the real limits", {}, ""},
        {"exactly the file's size and its longest line", {size, longest}, ""},
        {"one byte short of the file", {size - 1, longest}, "larger than "},
        {"one byte short of its longest line", {size, longest - 1}, ": line 11: longer than "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCapture capture;
        std::string error;
        const bool read = ReadCaptureFile(path, &capture, &error, c.limits);
        if (*c.error == '\0') {
            EXPECT_TRUE(read) << error;
            EXPECT_EQ(capture.events.size(), 2u);
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

#ifndef _WIN32
TEST(CaptureFormat, AFileWithoutEndIsRefusedAtItsFirstLine)
{
    TCapture capture;
    std::string error;
    EXPECT_FALSE(ReadCaptureFile("/dev/zero", &capture, &error));
    EXPECT_EQ(error, "/dev/zero: line 1: longer than 1048576 bytes: not a capture");
}
#endif

}  // namespace
