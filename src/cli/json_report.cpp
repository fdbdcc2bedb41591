#include "cli/json_report.h"

#include "protocol/result_codes.h"

namespace {

// The member as its value, or null when it is not known.
template <typename T>
nlohmann::ordered_json OrNull(const std::optional<T>& value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

}  // namespace

std::string FormatJsonReport(const TFlashReport& report)
{
    std::optional<std::string> name;
    if (report.resultCode && *ResultCodeName(*report.resultCode) != '\0') {
        name = ResultCodeName(*report.resultCode);
    }
    nlohmann::ordered_json json;
    json["result"] = report.result;
    json["exit_code"] = report.exitCode;
    json["step"] = OrNull(report.step);
    json["address"] = OrNull(report.address);
    json["result_code"] = OrNull(report.resultCode);
    json["result_code_name"] = OrNull(name);
    json["attempts"] = report.attempts;
    json["device_serial"] = OrNull(report.deviceSerial);
    json["port"] = report.port;
    json["image_sha256"] = OrNull(report.imageSha256);
    // Microseconds as seconds: exact to the last of the six decimals for
    // any run shorter than a century.
    json["duration_s"] = static_cast<double>(report.durationMicros) / 1e6;
    json["bytes_sent"] = report.bytesSent;
    json["bytes_received"] = report.bytesReceived;
    return FormatJson(json, {{"duration_s", 6}}) + "\n";
}
