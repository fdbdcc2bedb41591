#pragma once
// Where and when a serial number was upgraded with the station's image
// before, at another station: what the central record knows
// (station/prior_lookup.h) and the supervisor shows as "(again)". A
// header of its own so that the supervisor, built where there is no
// central record, names it without the record.

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct TPriorUpgrade {
    std::string stationName;
    std::string host;
    std::string endedUtc;
};

// "bench-2 on pc4 at 2026-12-19T10:11:12Z".
inline std::string PriorUpgradeText(const TPriorUpgrade& prior)
{
    return prior.stationName + " on " + prior.host + " at " + prior.endedUtc;
}

// Asked for a serial number the station's own journal has not seen upgraded
// with its image; never waits on a network. An answer that is not in yet is
// none: the question goes on, and a later call for the serial may have it.
using TPriorUpgradeSource = std::function<std::optional<TPriorUpgrade>(const std::string& serial)>;

// The releases the central record shows written to `serial` (successful
// attempts, any station), or nothing while its answer has not come: asked
// when a slot is found and again until it answers. Never waits on a network.
using TReleasesSource =
    std::function<std::optional<std::vector<std::string>>(const std::string& serial)>;
