#include "web/web_json.h"

#include <algorithm>
#include <cmath>

namespace {

nlohmann::json TextOrNull(const std::string& text)
{
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

template <typename T>
nlohmann::json NumberOrNull(const std::optional<T>& value)
{
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Milliseconds are all a person or a script needs of a duration.
double Rounded(double value)
{
    return std::round(value * 1000.0) / 1000.0;
}

nlohmann::json CountersJson(const TWebCounters& counters)
{
    const int devices = counters.succeeded + counters.failed;
    return {{"succeeded", counters.succeeded},
            {"failed", counters.failed},
            {"yield_pct", devices > 0 ? nlohmann::json(Rounded(100.0 * counters.succeeded / devices))
                                      : nlohmann::json(nullptr)},
            {"devices_per_hour", Rounded(counters.devicesPerHour)}};
}

}  // namespace

nlohmann::json WebJson(const TWebStation& station)
{
    return {{"station", station.station},
            {"image_name", station.imageName},
            {"image_sha256", station.imageSha256}};
}

nlohmann::json WebJson(const TWebSlot& slot)
{
    return {{"slot", slot.slot},
            {"place", slot.place},
            {"serial", TextOrNull(slot.serial)},
            {"phase", slot.phase},
            {"progress", Rounded(std::clamp(slot.progress, 0.0, 1.0))},
            {"left_s", slot.leftSeconds < 0.0 ? nlohmann::json(nullptr)
                                              : nlohmann::json(Rounded(slot.leftSeconds))},
            {"result", TextOrNull(slot.result)},
            {"reason", TextOrNull(slot.reason)},
            {"already_upgraded", slot.alreadyUpgraded}};
}

nlohmann::json WebJson(const TWebAttempt& a)
{
    return {{"id", a.id},
            {"started_utc", a.startedUtc},
            {"ended_utc", TextOrNull(a.endedUtc)},
            {"host", a.host},
            {"program_version", a.programVersion},
            {"image_name", a.imageName},
            {"image_sha256", a.imageSha256},
            {"slot_label", a.slotLabel},
            {"place", a.place},
            {"serial", TextOrNull(a.serial)},
            {"port", a.port},
            {"route", a.route},
            {"result", a.result},
            {"exit_status", NumberOrNull(a.exitStatus)},
            {"failed_step", TextOrNull(a.failedStep)},
            {"failed_address", NumberOrNull(a.failedAddress)},
            {"result_code", NumberOrNull(a.resultCode)},
            {"attempts", a.attempts},
            // Unknown, not 0, for an attempt that has no end.
            {"duration_s", a.endedUtc.empty() ? nlohmann::json(nullptr)
                                              : nlohmann::json(Rounded(a.durationSeconds))},
            {"bytes_sent", a.bytesSent},
            {"bytes_received", a.bytesReceived},
            {"signal", NumberOrNull(a.signal)}};
}

nlohmann::json WebJson(const TWebStation& station, const TWebSummary& summary)
{
    nlohmann::json json = WebJson(station);
    json["since_start"] = CountersJson(summary.sinceStart);
    json["today"] = CountersJson(summary.today);
    json["devices_per_hour"] = nlohmann::json::array();
    for (const TWebHourCount& hour : summary.devicesPerHour) {
        json["devices_per_hour"].push_back(
            {{"hour_utc", hour.hourUtc}, {"succeeded", hour.succeeded}, {"failed", hour.failed}});
    }
    json["failures"] = nlohmann::json::array();
    for (const TWebFailureCount& failure : summary.failures) {
        json["failures"].push_back({{"failed_step", TextOrNull(failure.step)},
                                    {"result_code", NumberOrNull(failure.resultCode)},
                                    {"count", failure.count}});
    }
    return json;
}

nlohmann::json WebJson(const std::vector<TWebSlot>& slots)
{
    nlohmann::json json = nlohmann::json::array();
    for (const TWebSlot& slot : slots) {
        json.push_back(WebJson(slot));
    }
    return json;
}

nlohmann::json WebJson(const std::vector<TWebAttempt>& attempts)
{
    nlohmann::json json = nlohmann::json::array();
    for (const TWebAttempt& attempt : attempts) {
        json.push_back(WebJson(attempt));
    }
    return json;
}
