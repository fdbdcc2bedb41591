#pragma once
// JSON as this project writes it. Values are built and parsed with
// nlohmann::ordered_json (members keep the order they were added in); this
// file writes them in the house form that scripts already read, which
// differs from nlohmann's dump() in three ways:
//
// - separators: `{"a": 1, "b": [1, 2]}`, one line, ", " and ": ";
// - strings: quote, backslash, \n, \r and \t escaped by name, every other
//   control character and 0x7F as \u00XX (upper-case hex); UTF-8 passes as
//   it is, and a byte that is not part of well-formed UTF-8 (a Latin-1
//   serial number or path, say) is written as the \u escape of its Latin-1
//   reading (0xE9 as \u00E9), so every output parses. Such bytes may be
//   stored in an ordered_json as they are: only nlohmann's dump() refuses
//   them, and it is never called;
// - floating-point numbers: a member named in TJsonDecimals with that many
//   fixed decimals ("%.3f"), any other in the shortest form that reads back
//   the same (2.0 stays "2.0"); NaN and infinity as null. Integers are
//   written as they are, whatever the decimals say.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

// Member name -> the fixed number of decimals of its floating-point value
// (also of the numbers of an array it holds), wherever the member is.
using TJsonDecimals = std::map<std::string, int>;

// `value` in the house form, without a line end. Never throws.
std::string FormatJson(const nlohmann::ordered_json& value, const TJsonDecimals& decimals = {});

// `text` as a JSON string literal, quotes included, escaped as above.
std::string JsonString(const std::string& text);

// A value that may be unknown: null when it is.
template <typename T>
nlohmann::ordered_json OrNull(const std::optional<T>& value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// A text that is empty when unknown: null when it is.
nlohmann::ordered_json TextOrNull(const std::string& text);
