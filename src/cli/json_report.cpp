#include "cli/json_report.h"

#include "protocol/result_codes.h"

#include <cstdio>

std::string JsonString(const std::string& text)
{
    std::string json = "\"";
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': json += "\\\""; break;
        case '\\': json += "\\\\"; break;
        case '\n': json += "\\n"; break;
        case '\r': json += "\\r"; break;
        case '\t': json += "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
                json += escaped;
            } else {
                // Bytes above 0x7F pass as they are: a port path or serial
                // number in UTF-8 stays UTF-8.
                json += c;
            }
        }
    }
    return json + "\"";
}

namespace {

std::string OrNull(const std::optional<std::string>& text)
{
    return text ? JsonString(*text) : "null";
}

}  // namespace

std::string FormatJsonReport(const TFlashReport& report)
{
    std::string json = "{\"result\": " + JsonString(report.result);
    json += ", \"exit_code\": " + std::to_string(report.exitCode);
    json += ", \"step\": " + OrNull(report.step);
    json += ", \"address\": " + (report.address ? std::to_string(*report.address) : "null");
    json += ", \"result_code\": " +
            (report.resultCode ? std::to_string(*report.resultCode) : "null");
    std::optional<std::string> name;
    if (report.resultCode && *ResultCodeName(*report.resultCode) != '\0') {
        name = ResultCodeName(*report.resultCode);
    }
    json += ", \"result_code_name\": " + OrNull(name);
    json += ", \"attempts\": " + std::to_string(report.attempts);
    json += ", \"device_serial\": " + OrNull(report.deviceSerial);
    json += ", \"port\": " + JsonString(report.port);
    json += ", \"image_sha256\": " + OrNull(report.imageSha256);
    char duration[48];
    std::snprintf(duration, sizeof duration, "%llu.%06llu",
                  static_cast<unsigned long long>(report.durationMicros / 1000000),
                  static_cast<unsigned long long>(report.durationMicros % 1000000));
    json += ", \"duration_s\": ";
    json += duration;
    json += ", \"bytes_sent\": " + std::to_string(report.bytesSent);
    json += ", \"bytes_received\": " + std::to_string(report.bytesReceived);
    json += "}\n";
    return json;
}
