#pragma once
// An export's JSON object (StationLogObject, CentralAttemptObject) as a
// CSV line, member by member: what the exports wrote before they wrote
// their lines straight from the records, kept here as the independent
// reading their bytes are compared with.

#include "platform/json_text.h"
#include "station/attempt_log.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

// `object` as a CSV line with its CRLF: unknowns empty, texts quoted as
// RFC 4180 needs, a column's REAL with its fixed decimals, any other
// number as the JSON export writes it.
inline std::string ExportObjectCsvLine(const nlohmann::ordered_json& object)
{
    std::string line;
    bool first = true;
    for (const auto& member : object.items()) {
        line += first ? "" : ",";
        first = false;
        const nlohmann::ordered_json& value = member.value();
        const TAttemptColumn* column = FindAttemptColumn(member.key());
        if (value.is_null()) {
            continue;
        }
        if (value.is_string()) {
            line += StationLogCsvField(value.get_ref<const std::string&>());
        } else if (value.is_number_float() && column != nullptr && column->decimals >= 0) {
            char text[64];
            std::snprintf(text, sizeof text, "%.*f", column->decimals, value.get<double>());
            line += text;
        } else {
            line += FormatJson(value);
        }
    }
    return line + "\r\n";
}
