#pragma once
// Which release an image is, and which key vouched for it: what a run's
// request carries from the image's check to every record of the attempt.

#include <string>

struct TImageRelease {
    // The release's name and version, "korvat-firmware 1V04": a signature's
    // trusted comment, or the embedded image's own. Empty when unknown.
    std::string release;
    // The signing key's id as minisign prints it (16 upper-case hex digits);
    // empty for an image no key checked.
    std::string keyId;

    bool operator==(const TImageRelease&) const = default;
};
