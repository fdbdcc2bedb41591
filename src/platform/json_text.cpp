// JSON in the house form (platform/json_text.h).

#include "platform/json_text.h"

#include <charconv>
#include <cstdio>
#include <string>

namespace {

// The length of the well-formed UTF-8 sequence at text[at] (a byte above
// 0x7F), or 0 when it is not one: a stray continuation byte, an overlong
// form, a surrogate, a value above U+10FFFF or a sequence cut short.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;   // the second byte's range, which the lead narrows
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() - at < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

void AppendEscape(std::string& json, unsigned char byte)
{
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
    json += escaped;
}

}  // namespace

std::string JsonString(const std::string& text)
{
    std::string json = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte > 0x7F) {
            // UTF-8 passes as it is; a byte that is not UTF-8 (a Latin-1 port
            // path or serial number) becomes the \u escape of its Latin-1
            // reading, so the output is always valid JSON.
            const std::size_t length = Utf8SequenceAt(text, at);
            if (length == 0) {
                AppendEscape(json, byte);
                ++at;
            } else {
                json.append(text, at, length);
                at += length;
            }
            continue;
        }
        switch (c) {
        case '"': json += "\\\""; break;
        case '\\': json += "\\\\"; break;
        case '\n': json += "\\n"; break;
        case '\r': json += "\\r"; break;
        case '\t': json += "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                AppendEscape(json, byte);
            } else {
                json += c;
            }
        }
        ++at;
    }
    return json + "\"";
}

namespace {

std::string FormatNumber(double number, int decimals)
{
    char text[64];
    if (decimals >= 0) {
        std::snprintf(text, sizeof text, "%.*f", decimals, number);
        return text;
    }
    const auto result = std::to_chars(text, text + sizeof text, number);
    return std::string(text, result.ptr);
}

void Append(std::string& out, const nlohmann::ordered_json& value, int decimals,
            const TJsonDecimals& table)
{
    using TValue = nlohmann::ordered_json::value_t;
    switch (value.type()) {
    case TValue::null:
    case TValue::discarded: out += "null"; return;
    case TValue::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case TValue::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case TValue::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case TValue::number_float: out += FormatNumber(value.get<double>(), decimals); return;
    case TValue::string: out += JsonString(value.get_ref<const std::string&>()); return;
    case TValue::array: {
        out += '[';
        bool first = true;
        for (const auto& each : value) {
            out += first ? "" : ", ";
            first = false;
            Append(out, each, -1, table);
        }
        out += ']';
        return;
    }
    case TValue::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, each] : value.items()) {
            out += first ? "" : ", ";
            first = false;
            out += JsonString(key) + ": ";
            const auto named = table.find(key);
            Append(out, each, named == table.end() ? -1 : named->second, table);
        }
        out += '}';
        return;
    }
    case TValue::binary: out += "null"; return;
    }
}

}  // namespace

std::string FormatJson(const nlohmann::ordered_json& value, const TJsonDecimals& decimals)
{
    std::string out;
    Append(out, value, -1, decimals);
    return out;
}
