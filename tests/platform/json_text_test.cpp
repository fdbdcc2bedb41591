// JSON in the house form: what scripts read of korvat-flash's reports and
// exports, whatever nlohmann's own dump() would write.

#include "platform/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using TJson = nlohmann::ordered_json;

TEST(FormatJson, WritesEachKindInTheHouseForm)
{
    // The decimals map a member's name to its digits after the point. They apply at any depth and
    // to the numbers of an array under that name, but not to integers: 7 with three decimals stays
    // 7, while 2.75 with none becomes 3. Infinity and NaN have no JSON number, hence null. The
    // long negative integer, -(2^53 + 1), does not fit a double exactly, so it shows that integers
    // are not written by way of one.
    const struct {
        const char* name;
        TJson value;
        TJsonDecimals decimals;
        std::string text;
    } cases[] = {
        {"null", TJson(), {}, "null"},
        {"booleans", TJson::array({true, false}), {}, "[true, false]"},
        {"integers", TJson::array({0, -5, std::int64_t{-9007199254740993}}), {},
         "[0, -5, -9007199254740993]"},
        {"largest unsigned", TJson(std::uint64_t{18446744073709551615u}), {},
         "18446744073709551615"},
        {"members in the order added", TJson{{"b", 1}, {"a", "x"}}, {}, "{\"b\": 1, \"a\": \"x\"}"},
        {"empty object and array", TJson{{"o", TJson::object()}, {"a", TJson::array()}}, {},
         "{\"o\": {}, \"a\": []}"},
        {"nesting", TJson{{"o", {{"p", TJson::array({1, TJson{{"q", nullptr}}})}}}}, {},
         "{\"o\": {\"p\": [1, {\"q\": null}]}}"},
        {"fixed decimals", TJson{{"duration_s", 25.5745}, {"left_s", 1.0}},
         {{"duration_s", 3}, {"left_s", 6}}, "{\"duration_s\": 25.575, \"left_s\": 1.000000}"},
        {"rounded to the nearest", TJson{{"d", 3.0005}, {"e", 0.0004}}, {{"d", 3}, {"e", 3}},
         "{\"d\": 3.001, \"e\": 0.000}"},
        {"decimals in a nested member", TJson{{"o", {{"d", 0.5}}}}, {{"d", 2}},
         "{\"o\": {\"d\": 0.50}}"},
        {"decimals of an array's numbers", TJson{{"d", {0.26, 1.0}}}, {{"d", 1}},
         "{\"d\": [0.3, 1.0]}"},
        {"zero decimals", TJson{{"d", 2.75}}, {{"d", 0}}, "{\"d\": 3}"},
        {"decimals leave integers alone", TJson{{"d", 7}}, {{"d", 3}}, "{\"d\": 7}"},
        {"an unnamed float is shortest", TJson{{"x", 0.1}, {"y", 2.0}, {"z", 1e300}}, {},
         "{\"x\": 0.1, \"y\": 2.0, \"z\": 1e+300}"},
        {"negative float", TJson(-0.125), {}, "-0.125"},
        {"NaN and infinity are null",
         TJson::array({std::nan(""), std::numeric_limits<double>::infinity()}), {},
         "[null, null]"},
        {"a key is escaped like a value", TJson{{"a\"b", 1}}, {}, "{\"a\\\"b\": 1}"},
        {"invalid UTF-8 stored as it is", TJson{{"serial", "KV00\xE9"}}, {},
         "{\"serial\": \"KV00\\u00E9\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatJson(c.value, c.decimals), c.text);
    }
}

// The float needs all 17 digits: written shorter it would read back as 0.3 and the comparison
// would fail.
TEST(FormatJson, ReadsBackAsTheSameValue)
{
    const TJson value = {{"text", "line\n\"quoted\"\t\x01 \xC3\xA9"},
                         {"n", -3},
                         {"f", 0.30000000000000004},
                         {"list", {1, "two", nullptr, false}}};
    EXPECT_EQ(TJson::parse(FormatJson(value)), value);
}

TEST(JsonString, EscapesControlsByNameOrUpperCaseHex)
{
    // The row starting with a NUL byte states its length, as the text would otherwise end there.
    // The stray continuation is split into two literals because the b after \x80 would be read as
    // another hex digit.
    const struct {
        const char* name;
        std::string text;
        std::string json;
    } cases[] = {
        {"plain", "/dev/ttyUSB0", "\"/dev/ttyUSB0\""},
        {"empty", "", "\"\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"named controls", "line\nfeed\ttab\r", "\"line\\nfeed\\ttab\\r\""},
        {"other controls and DEL", std::string("\0\x08\x0C\x1F\x7F", 5),
         "\"\\u0000\\u0008\\u000C\\u001F\\u007F\""},
        {"slash is not escaped", "a/b", "\"a/b\""},
        {"UTF-8 two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x8C",
         "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x8C\""},
        {"Latin-1 byte", "KV00\xE9", "\"KV00\\u00E9\""},
        {"0xFF", "\xFF", "\"\\u00FF\""},
        {"stray continuation", "a\x80" "b", "\"a\\u0080b\""},
        {"cut short at the end", "a\xE2\x82", "\"a\\u00E2\\u0082\""},
        {"overlong slash", "\xC0\xAF", "\"\\u00C0\\u00AF\""},
        {"surrogate", "\xED\xA0\x80", "\"\\u00ED\\u00A0\\u0080\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\\u00F4\\u0090\\u0080\\u0080\""},
        {"a bad lead, then good UTF-8", "\xE9\xC3\xA9", "\"\\u00E9\xC3\xA9\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JsonString(c.text), c.json);
    }
}

}  // namespace
