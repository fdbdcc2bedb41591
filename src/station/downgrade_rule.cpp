// The downgrade rule (station/downgrade_rule.h).

#include "station/downgrade_rule.h"

#include "image/release_order.h"

std::optional<std::string> NewerReleaseOnRecord(TStationLog& log, const std::string& serial,
                                                const TImageRelease& image,
                                                const std::vector<std::string>& otherReleases,
                                                std::string* why)
{
    if (image.keyId.empty() || image.release.empty() || serial.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> releases;
    // A failed read returns the same nullopt as a device with nothing newer. Only *why tells the
    // two apart, and no other path here writes it, so the caller should pass it in empty and look
    // at it afterwards.
    if (!log.ReleasesWritten(serial, &releases)) {
        *why = "its releases cannot be read from the station log (" + log.LastError() + ")";
        return std::nullopt;
    }
    // Both sources go into one list, so a single comparison covers them; with otherReleases empty,
    // the station log decides alone.
    releases.insert(releases.end(), otherReleases.begin(), otherReleases.end());
    const std::optional<std::string> newest = NewestRelease(releases);
    if (newest && ReleaseIsOlder(image.release, *newest)) {
        return newest;
    }
    return std::nullopt;
}

std::string DowngradeRefusal(const std::string& newer, const TImageRelease& image)
{
    return "it had " + newer + ", newer than this image's " + image.release +
           "; --allow-downgrade writes the older one";
}
