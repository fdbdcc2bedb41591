#pragma once
// JSON in the house form that scripts read: values are built and parsed
// with nlohmann::ordered_json (members keep their order), and written here:
// `{"a": 1, "b": "x"}` with ", " and ": ", strings escaped as JsonString
// says, and fixed decimals for the members that have them.

#include <nlohmann/json.hpp>

#include <map>
#include <string>

// A member's name -> its fixed number of decimals ("duration_s" -> 3).
using TJsonDecimals = std::map<std::string, int>;

// `value` in the house form, without a line end. A floating-point member
// named in `decimals` is written with that many; any other with the
// shortest form that reads back as the same number. Never throws, whatever
// bytes the strings hold.
std::string FormatJson(const nlohmann::ordered_json& value, const TJsonDecimals& decimals = {});

// `text` as a JSON string literal, quotes included: quote, backslash and
// every control character escaped (\u00XX in upper-case hex for the bytes
// without a short escape, and for 0x7F). UTF-8 stays as it is; a byte that
// is not part of well-formed UTF-8 (a Latin-1 path or serial number) is
// written as the \u escape of its Latin-1 reading (0xE9 as \u00E9), so
// every output parses.
std::string JsonString(const std::string& text);
