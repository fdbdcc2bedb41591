#pragma once
// Reads one flat JSON object (one line of JSON Lines): what a station worker
// sends its supervisor. Values are strings, numbers, true/false or null;
// nested objects and arrays are refused, since no worker sends them.
// Parsed by nlohmann's reader: strict JSON in UTF-8 (what FormatJson,
// platform/json_text.h, writes); \u escapes come back as UTF-8.

#include <map>
#include <optional>
#include <string>

struct TFlatJsonValue {
    enum class TKind { NUL, STRING, NUMBER, BOOL } kind = TKind::NUL;
    std::string text;     // STRING: the decoded text
    double number = 0.0;  // NUMBER; BOOL: 1 or 0
};

using TFlatJsonObject = std::map<std::string, TFlatJsonValue>;

// Parses `line` as one flat object. Returns false (leaving *object in an
// unspecified state) on anything else, including trailing text.
bool ParseJsonObjectLine(const std::string& line, TFlatJsonObject* object);

// The member `key` as a string / number, when present and of that kind.
std::optional<std::string> JsonText(const TFlatJsonObject& object, const std::string& key);
std::optional<double> JsonNumber(const TFlatJsonObject& object, const std::string& key);
