/*
 * Turns the web model's structs into JSON, with one WebJson overload for each shape. The list
 * overloads call the single-item ones and the summary starts from the station's, so a change to
 * one of those shows wherever that shape is used. Rounded trims fractional numbers, and TextOrNull
 * or OrNull stands in where a missing value is to read as null. Nothing here keeps state or takes
 * a lock: each call works only on what it is handed.
 */
#include "web/web_json.h"

#include "platform/json_text.h"
#include "station/central_attempt.h"
#include "web/web_summary.h"

#include <algorithm>
#include <cmath>

namespace {

// Milliseconds are all a person or a script needs of a duration.
double Rounded(double value)
{
    // Scales up, rounds to a whole number and scales back: 12.34567 becomes 12346, then 12.346.
    return std::round(value * 1000.0) / 1000.0;
}

nlohmann::json CountersJson(const TWebCounters& counters)
{
    // Stopped devices stay out of the divisor: 47 succeeded, 3 failed and 5 stopped give 100.0 *
    // 47 / 50 = 94.0. With no success and no failure the divisor would be 0, so yield_pct is null
    // then.
    const int devices = counters.succeeded + counters.failed;
    // Both arms of each conditional are wrapped in nlohmann::json because a double and a nullptr
    // have no common type.
    return {{"succeeded", counters.succeeded},
            {"failed", counters.failed},
            {"stopped", counters.stopped},
            {"yield_pct", devices > 0 ? nlohmann::json(Rounded(100.0 * counters.succeeded / devices))
                                      : nlohmann::json(nullptr)},
            {"devices_per_hour", counters.devicesPerHour
                                     ? nlohmann::json(Rounded(*counters.devicesPerHour))
                                     : nlohmann::json(nullptr)}};
}

}  // namespace

nlohmann::json WebJson(const TWebStation& station)
{
    nlohmann::json json = {{"station", station.station},
                           {"image_name", station.imageName},
                           {"image_sha256", station.imageSha256}};
    // Only a station that holds keys says which; one without reads as it always has.
    if (!station.imageKeyId.empty() || !station.trustedKeyIds.empty()) {
        // Either field is enough to add all three members, so a client finds them together or not
        // at all.
        json["image_release"] = TextOrNull(station.imageRelease);
        json["image_key_id"] = TextOrNull(station.imageKeyId);
        json["trusted_key_ids"] = station.trustedKeyIds;
    }
    return json;
}

nlohmann::json WebJson(const TWebSlot& slot)
{
    // Progress is held to its range, so 1.02 is sent as 1.0. Any negative leftSeconds means
    // unknown and becomes null, while 0.0 is a real value and is sent.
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
    // The log export's members; the whole site's attempt says whose it is,
    // as log --central does.
    const TAttemptRecord& record = a;
    // An empty stationName is what marks a station's own attempt; it alone picks the shape.
    const nlohmann::ordered_json exported =
        a.stationName.empty() ? StationLogObject(record)
                              : CentralAttemptObject({record, a.stationName});
    nlohmann::json json = nlohmann::json::object();
    // Copied member by member so that only floats are rounded; integers, strings and nulls pass
    // unchanged. Plain nlohmann::json sorts its keys by name, so the export's column order is not
    // kept.
    for (const auto& member : exported.items()) {
        const nlohmann::ordered_json& value = member.value();
        json[member.key()] = value.is_number_float() ? nlohmann::json(Rounded(value.get<double>()))
                                                     : nlohmann::json(value);
    }
    return json;
}

nlohmann::json WebJson(const TWebStation& station, const TWebSummary& summary)
{
    nlohmann::json json = WebJson(station);
    // Only the whole site's summary says so, and what it must warn of.
    if (station.site) {
        json["site"] = true;
        json["notice"] = TextOrNull(station.notice);
        json["record_answers"] = station.recordAnswers;
    }
    // The span the counters' devices_per_hour is taken over.
    json["rate_window_min"] = WEB_RATE_WINDOW.count();
    json["since_start"] = CountersJson(summary.sinceStart);
    json["today"] = CountersJson(summary.today);
    // Here devices_per_hour is a list of hour rows; inside since_start and today the same name is
    // a single rate.
    json["devices_per_hour"] = nlohmann::json::array();
    for (const TWebHourCount& hour : summary.devicesPerHour) {
        json["devices_per_hour"].push_back(
            {{"hour_utc", hour.hourUtc}, {"succeeded", hour.succeeded}, {"failed", hour.failed},
             {"stopped", hour.stopped}});
    }
    json["failures"] = nlohmann::json::array();
    for (const TWebFailureCount& failure : summary.failures) {
        // A null failed_step is a failure before any step, and a null result_code is one without a
        // code.
        json["failures"].push_back({{"failed_step", TextOrNull(failure.step)},
                                    {"result_code", OrNull(failure.resultCode)},
                                    {"count", failure.count}});
    }
    return json;
}

nlohmann::json WebJson(const TWebStationRow& row)
{
    return {{"station_name", row.station},
            {"host", TextOrNull(row.host)},
            {"last_seen_utc", TextOrNull(row.lastSeenUtc)},
            {"image_name", TextOrNull(row.imageName)},
            {"image_sha256", TextOrNull(row.imageSha256)},
            {"today", CountersJson(row.today)},
            {"running", row.running}};
}

nlohmann::json WebJson(const std::vector<TWebStationRow>& rows)
{
    // A default-made json is null, so the list starts as an array: no rows must read as []. The
    // slot and attempt lists below do the same.
    nlohmann::json json = nlohmann::json::array();
    for (const TWebStationRow& row : rows) {
        json.push_back(WebJson(row));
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
