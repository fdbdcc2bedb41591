#include "app/form1_place.h"

#include "app/form1_layout.h"

namespace form1 {

namespace {

// Along one axis: the design's share of the spare room, rounded to the
// nearest pixel; the exact design place where the spare room is the
// design screen's.
int Along(int areaStart, int areaLength, int length, int designPlace, int designScreen,
          int designLength)
{
    const long long spare = static_cast<long long>(areaLength) - length;
    const long long designSpare = static_cast<long long>(designScreen) - designLength;
    if (spare <= 0 || designSpare <= 0) {
        return areaStart;
    }
    return areaStart + static_cast<int>((spare * designPlace + designSpare / 2) / designSpare);
}

}  // namespace

TOrigin WindowOrigin(const TArea& area, int width, int height, int designWidth, int designHeight)
{
    return {Along(area.left, area.width, width, LEFT, DESIGN_SCREEN_WIDTH, designWidth),
            Along(area.top, area.height, height, TOP, DESIGN_SCREEN_HEIGHT, designHeight)};
}

}  // namespace form1
