#pragma once
// The order of firmware releases, for the rule that a device is not
// quietly given an older one: "korvat-firmware 1V03" < "... 1V04" <
// "... 1V10". A release's version is its last word; versions are compared
// segment by segment, a run of digits as a number and any other run by its
// bytes, a version that is a prefix of another coming first.

#include <optional>
#include <string>
#include <vector>

// The version of `release`: the text after its last space (all of it when
// it has none). Empty for an empty release.
std::string ReleaseVersion(const std::string& release);
// <0, 0 or >0 as version `a` comes before, with or after `b`; nothing when
// either has no digit in it (a name such as "stand-in" has no place in the
// order).
std::optional<int> CompareVersions(const std::string& a, const std::string& b);
// The newest of `releases` by their versions (those without a place in the
// order left out); nothing when none has one.
std::optional<std::string> NewestRelease(const std::vector<std::string>& releases);
// Whether `release` is older than `newest` by the order above.
bool ReleaseIsOlder(const std::string& release, const std::string& newest);
