// The releases' order (image/release_order.h): versions segment by
// segment, digits as numbers, so that no device is quietly given an older
// release because "1V10" sorts before "1V9" as text.

#include "image/release_order.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Compares version strings with CompareVersions, in both directions, then whole release names with
// ReleaseVersion, ReleaseIsOlder and NewestRelease, where the version is the last word. A version
// without a place in the order gives an empty result, which is not the same as equal.
TEST(ReleaseOrder, VersionsCompareSegmentBySegmentWithDigitsAsNumbers)
{
    // For "1V9" and "1V10" the 1 and the V are equal and 9 is less than 10, so the order is -1.
    // The 22-digit case differs in its last digit only and would overflow a conversion to an
    // integer.
    const struct {
        const char* name;
        const char* a;
        const char* b;
        std::optional<int> order;
    } cases[] = {
        {"the next release", "1V03", "1V04", -1},
        {"ten after nine, not before", "1V9", "1V10", -1},
        {"the documented order's ends", "1V03", "1V10", -1},
        {"a newer first number wins over any later one", "2V01", "1V99", 1},
        {"leading zeros do not count", "1V004", "1V4", 0},
        {"the same version", "1V04", "1V04", 0},
        {"a prefix comes first", "1V04", "1V04a", -1},
        {"letters compare by their bytes", "1V04", "1W01", -1},
        {"numbers longer than any integer", "1V123456789012345678901", "1V123456789012345678900",
         1},
        {"a name without digits has no place", "stand-in", "1V04", std::nullopt},
        {"nor an empty version", "", "1V04", std::nullopt},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(CompareVersions(each.a, each.b), each.order);
        // The order is the same read the other way round.
        const std::optional<int> back = CompareVersions(each.b, each.a);
        // Swapping the sides turns -1 into 1 and leaves 0 alone. An empty order must stay empty,
        // and it is tested first because it has no value to negate.
        EXPECT_EQ(back, each.order ? std::optional<int>(-*each.order) : std::nullopt);
    }
}

TEST(ReleaseOrder, TheVersionIsTheReleasesLastWord)
{
    EXPECT_EQ(ReleaseVersion("korvat-firmware 1V04"), "1V04");
    EXPECT_EQ(ReleaseVersion("1V04"), "1V04");
    EXPECT_EQ(ReleaseVersion(""), "");
    EXPECT_TRUE(ReleaseIsOlder("korvat-firmware 1V03", "korvat-firmware 1V10"));
    EXPECT_FALSE(ReleaseIsOlder("korvat-firmware 1V10", "korvat-firmware 1V03"));
    EXPECT_FALSE(ReleaseIsOlder("korvat-firmware 1V04", "korvat-firmware 1V04"));
    // No order between the two counts as not older, so false here does not mean newer or equal.
    EXPECT_FALSE(ReleaseIsOlder("stand-in", "korvat-firmware 1V04"));
}

TEST(ReleaseOrder, TheNewestLeavesOutWhatHasNoPlace)
{
    // The newest is neither first nor last in the list, and as text "1V9" would win, so only the
    // numeric order finds it.
    EXPECT_EQ(NewestRelease({"korvat-firmware 1V04", "stand-in", "korvat-firmware 1V10",
                             "korvat-firmware 1V9"}),
              "korvat-firmware 1V10");
    // With nothing left to order the result is the same as for an empty list.
    EXPECT_EQ(NewestRelease({"stand-in"}), std::nullopt);
    EXPECT_EQ(NewestRelease({}), std::nullopt);
}

}  // namespace
