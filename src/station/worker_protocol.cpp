// The workers' protocol (station/worker_protocol.h).

#include "station/worker_protocol.h"

#include "platform/json_text.h"

#include <cmath>

namespace {

using TJson = nlohmann::ordered_json;

// A missing key, a null and a value of another type all read as absent, so the nulls OrNull()
// writes come back as empty optionals.
std::optional<std::string> Text(const TJson& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::optional<double> Number(const TJson& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) {
        return std::nullopt;
    }
    return found->get<double>();
}

// Goes through double, so 12 and 12.0 both read as 12 and a fraction is cut off: 12.9 gives 12.
// Whole numbers are exact up to 2^53.
template <typename T>
std::optional<T> Whole(const TJson& object, const char* key)
{
    const auto number = Number(object, key);
    return number ? std::optional<T>(static_cast<T>(*number)) : std::nullopt;
}

TWorkerReport ReadReport(const TJson& object)
{
    TWorkerReport report;
    report.result = OutcomeOfWord(*Text(object, "result")).value_or(TOutcome::UNKNOWN);
    report.exitCode = Whole<int>(object, "exit_code").value_or(0);
    report.step = Text(object, "step");
    report.address = Whole<std::uint32_t>(object, "address");
    report.resultCode = Whole<int>(object, "result_code");
    report.resultCodeName = Text(object, "result_code_name");
    report.attempts = Whole<int>(object, "attempts").value_or(0);
    report.deviceSerial = Text(object, "device_serial");
    report.port = Text(object, "port").value_or("");
    report.imageSha256 = Text(object, "image_sha256");
    report.durationMicros =
        static_cast<std::uint64_t>(std::llround(Number(object, "duration_s").value_or(0) * 1e6));
    report.bytesSent = Whole<std::uint64_t>(object, "bytes_sent").value_or(0);
    report.bytesReceived = Whole<std::uint64_t>(object, "bytes_received").value_or(0);
    report.imageRelease.release = Text(object, "image_release").value_or("");
    report.imageRelease.keyId = Text(object, "image_key_id").value_or("");
    return report;
}

}  // namespace

std::string FormatPhaseEvent(const std::string& phase)
{
    return FormatJson(TJson{{"event", "phase"}, {"phase", phase}}) + "\n";
}

std::string FormatProgressEvent(const TProgressEvent& progress)
{
    TJson event = {{"event", "progress"},
                   {"steps", progress.steps},
                   {"total", progress.total},
                   {"left_s", progress.leftSeconds}};
    // Unlike in the report, an unknown address is left out here, not written as null. Added last,
    // it follows "left_s" because the ordered JSON type keeps insertion order.
    if (progress.address) {
        event["address"] = *progress.address;
    }
    return FormatJson(event, {{"left_s", 1}}) + "\n";
}

std::string FormatWorkerReport(const TWorkerReport& report)
{
    TJson object = {
        {"result", OutcomeWord(report.result)},
        {"exit_code", report.exitCode},
        {"step", OrNull(report.step)},
        {"address", OrNull(report.address)},
        {"result_code", OrNull(report.resultCode)},
        {"result_code_name", OrNull(report.resultCodeName)},
        {"attempts", report.attempts},
        {"device_serial", OrNull(report.deviceSerial)},
        {"port", report.port},
        {"image_sha256", OrNull(report.imageSha256)},
        {"duration_s", static_cast<double>(report.durationMicros) / 1e6},
        {"bytes_sent", report.bytesSent},
        {"bytes_received", report.bytesReceived},
    };
    // An unsigned image's report reads as it always has.
    if (!report.imageRelease.keyId.empty()) {
        object["image_release"] = report.imageRelease.release;
        object["image_key_id"] = report.imageRelease.keyId;
    }
    return FormatJson(object, {{"duration_s", 6}}) + "\n";
}

TWorkerLine ParseWorkerLine(const std::string& line)
{
    TWorkerLine read;
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
    // object, so it returns as OTHER just like a bare number or an array.
    const TJson object = TJson::parse(line, nullptr, false);
    if (!object.is_object()) {
        return read;
    }
    const auto event = Text(object, "event");
    // "event" is looked at first, so an object holding both "event" and "result" is never taken
    // for a report.
    if (!event) {
        if (Text(object, "result")) {
            read.kind = TWorkerLine::TKind::REPORT;
            read.report = ReadReport(object);
        }
        return read;
    }
    if (*event == "phase") {
        read.kind = TWorkerLine::TKind::PHASE;
        read.phase = Text(object, "phase").value_or("");
    } else if (*event == "progress") {
        // An event with another name matches neither branch and stays OTHER. A progress event
        // without "left_s" gets -1.0, the value for an unknown time.
        read.kind = TWorkerLine::TKind::PROGRESS;
        read.progress.steps = Whole<int>(object, "steps").value_or(0);
        read.progress.total = Whole<int>(object, "total").value_or(0);
        read.progress.leftSeconds = Number(object, "left_s").value_or(-1.0);
        read.progress.address = Whole<std::uint32_t>(object, "address");
    }
    return read;
}
