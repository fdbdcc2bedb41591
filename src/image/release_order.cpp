// The releases' order (image/release_order.h).

#include "image/release_order.h"

#include <cctype>
#include <cstddef>

namespace {

bool IsDigit(char c)
{
    // The cast matters because std::isdigit is undefined for negative values, which a plain char
    // can hold.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The run that starts at `at`: digits, or anything else up to a digit.
std::string Run(const std::string& text, std::size_t at)
{
    std::size_t end = at;
    const bool digits = IsDigit(text[at]);
    while (end < text.size() && IsDigit(text[end]) == digits) {
        ++end;
    }
    return text.substr(at, end - at);
}

// Two runs of digits as numbers, of any length: leading zeros dropped, then
// the longer is larger, then the bytes decide.
int CompareNumbers(const std::string& a, const std::string& b)
{
    // A run of zeros only has no such position and becomes empty, so "0" and "000" are equal. "03"
    // against "10" becomes "3" against "10", and the shorter is smaller.
    const std::size_t ai = a.find_first_not_of('0');
    const std::size_t bi = b.find_first_not_of('0');
    const std::string x = ai == std::string::npos ? "" : a.substr(ai);
    const std::string y = bi == std::string::npos ? "" : b.substr(bi);
    if (x.size() != y.size()) {
        return x.size() < y.size() ? -1 : 1;
    }
    return x.compare(y);
}

bool HasDigit(const std::string& text)
{
    for (const char c : text) {
        if (IsDigit(c)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string ReleaseVersion(const std::string& release)
{
    // "korvat-firmware 1V04" gives "1V04"; a release that ends in a space gives an empty version,
    // which has no place in the order.
    const std::size_t space = release.rfind(' ');
    return space == std::string::npos ? release : release.substr(space + 1);
}

std::optional<int> CompareVersions(const std::string& a, const std::string& b)
{
    if (!HasDigit(a) || !HasDigit(b)) {
        return std::nullopt;
    }
    std::size_t i = 0;
    std::size_t k = 0;
    while (i < a.size() && k < b.size()) {
        const std::string x = Run(a, i);
        const std::string y = Run(b, k);
        const bool numbers = IsDigit(x[0]) && IsDigit(y[0]);
        // A digit run against another kind of run is compared by bytes, like two runs of text.
        const int order = numbers ? CompareNumbers(x, y) : x.compare(y);
        if (order != 0) {
            return order < 0 ? -1 : 1;
        }
        // The two positions advance separately because equal runs can differ in length: "1V4" and
        // "1V04" compare as equal. A run is never empty here, so the loop ends.
        i += x.size();
        k += y.size();
    }
    // All shared runs were equal, so the version with text left over is the later one.
    if (i < a.size()) {
        return 1;
    }
    return k < b.size() ? -1 : 0;
}

std::optional<std::string> NewestRelease(const std::vector<std::string>& releases)
{
    std::optional<std::string> newest;
    for (const std::string& release : releases) {
        // With nothing chosen yet, the release is compared with itself, which gives 0 if its
        // version has a digit and nothing otherwise.
        const std::optional<int> order =
            newest ? CompareVersions(ReleaseVersion(release), ReleaseVersion(*newest))
                   : CompareVersions(ReleaseVersion(release), ReleaseVersion(release));
        // Strictly greater, so the first of several equal versions is kept.
        if (order && (!newest || *order > 0)) {
            newest = release;
        }
    }
    return newest;
}

bool ReleaseIsOlder(const std::string& release, const std::string& newest)
{
    const std::optional<int> order =
        CompareVersions(ReleaseVersion(release), ReleaseVersion(newest));
    // False also when either version has no place in the order.
    return order && *order < 0;
}
