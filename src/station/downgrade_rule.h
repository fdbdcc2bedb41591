#pragma once
// No silent downgrade: a signed image (one with a key id) is not written
// to a device whose records show a newer release (image/release_order.h).
// The station's supervisor and the single upgrade both ask it; a front end
// that has --allow-downgrade writes the older one all the same.

#include "image/image_release.h"
#include "station/attempt_log.h"

#include <optional>
#include <string>
#include <vector>

// The newest release that `serial`'s successful attempts in `log` and
// `otherReleases` (the central record's) show, when it is newer than
// `image`'s; nothing when it is not, or when the rule does not apply (no
// key id, no release, no serial). Reads the log's serial-number index;
// *why says what failed when the log cannot be read (nothing returned then).
std::optional<std::string> NewerReleaseOnRecord(TStationLog& log, const std::string& serial,
                                                const TImageRelease& image,
                                                const std::vector<std::string>& otherReleases,
                                                std::string* why);

// The refusal's reason: "it had korvat-firmware 1V10, newer than this
// image's korvat-firmware 1V04; --allow-downgrade writes the older one".
std::string DowngradeRefusal(const std::string& newer, const TImageRelease& image);
