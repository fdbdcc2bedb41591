#include "platform/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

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

std::string Float(double value, const std::string& member, const TJsonDecimals& decimals)
{
    if (!std::isfinite(value)) {
        return "null";  // JSON has no word for them
    }
    const auto fixed = decimals.find(member);
    if (fixed != decimals.end()) {
        char text[400];  // %.Nf of the largest double needs 309 digits before the point
        std::snprintf(text, sizeof text, "%.*f", fixed->second, value);
        return text;
    }
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string shortest(text, error == std::errc() ? end : text);
    // A float stays a float when read back: 2.0, not 2.
    if (shortest.find_first_of(".e") == std::string::npos) {
        shortest += ".0";
    }
    return shortest;
}

// `items` between `open` and `close`, separated by ", ", each written by
// `write`.
template <typename TItems, typename TWrite>
void AppendList(std::string& out, char open, const TItems& items, char close, TWrite write)
{
    out += open;
    bool first = true;
    for (const auto& item : items) {
        out += first ? "" : ", ";
        first = false;
        write(item);
    }
    out += close;
}

// `value` (the value of `member`, "" at the top) appended to `out`.
void Append(std::string& out, const nlohmann::ordered_json& value, const std::string& member,
            const TJsonDecimals& decimals)
{
    using TType = nlohmann::ordered_json::value_t;
    switch (value.type()) {
    case TType::object:
        AppendList(out, '{', value.items(), '}', [&](const auto& item) {
            out += JsonString(item.key());
            out += ": ";
            Append(out, item.value(), item.key(), decimals);
        });
        return;
    case TType::array:
        AppendList(out, '[', value, ']',
                   [&](const nlohmann::ordered_json& inner) { Append(out, inner, member, decimals); });
        return;
    case TType::binary:
        // Not JSON; written as nlohmann writes it, as its bytes.
        AppendList(out, '[', value.get_binary(), ']',
                   [&](std::uint8_t byte) { out += std::to_string(byte); });
        return;
    case TType::string: out += JsonString(value.get_ref<const std::string&>()); return;
    case TType::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case TType::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case TType::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case TType::number_float: out += Float(value.get<double>(), member, decimals); return;
    case TType::null:
    case TType::discarded: out += "null"; return;
    }
    out += "null";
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

std::string FormatJson(const nlohmann::ordered_json& value, const TJsonDecimals& decimals)
{
    std::string out;
    Append(out, value, "", decimals);
    return out;
}

nlohmann::ordered_json TextOrNull(const std::string& text)
{
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}
