#include "support/json_line.h"

#include <nlohmann/json.hpp>

bool ParseJsonObjectLine(const std::string& line, TFlatJsonObject* object)
{
    object->clear();
    // Not throwing: a line that is not JSON is discarded.
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_object()) {
        return false;
    }
    for (const auto& [key, member] : parsed.items()) {
        TFlatJsonValue value;
        if (member.is_string()) {
            value.kind = TFlatJsonValue::TKind::STRING;
            value.text = member.get<std::string>();
        } else if (member.is_number()) {
            value.kind = TFlatJsonValue::TKind::NUMBER;
            value.number = member.get<double>();
        } else if (member.is_boolean()) {
            value.kind = TFlatJsonValue::TKind::BOOL;
            value.number = member.get<bool>() ? 1.0 : 0.0;
        } else if (!member.is_null()) {
            return false;  // an object or array: no worker sends one
        }
        (*object)[key] = value;
    }
    return true;
}

std::optional<std::string> JsonText(const TFlatJsonObject& object, const std::string& key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->second.kind != TFlatJsonValue::TKind::STRING) {
        return std::nullopt;
    }
    return found->second.text;
}

std::optional<double> JsonNumber(const TFlatJsonObject& object, const std::string& key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->second.kind != TFlatJsonValue::TKind::NUMBER) {
        return std::nullopt;
    }
    return found->second.number;
}
