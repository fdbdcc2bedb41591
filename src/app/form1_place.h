#pragma once
// Where Form1 opens. The layout's place (form1::LEFT, form1::TOP) was set on
// a 1920 x 1080 screen at 96 DPI; taken as it is on a smaller screen, or
// scaled with a higher DPI, it puts the window against the right edge or
// past it. So the window keeps the design's place relative to the screen
// instead: the room to its left and above it is the same share of the work
// area's spare room as the layout's place leaves on the design screen. On a
// 1920 x 1080 work area at 96 DPI that is the layout's place exactly.
// Toolkit-free: both windows give it their own monitor's work area.

namespace form1 {

inline constexpr int DESIGN_SCREEN_WIDTH = 1920;
inline constexpr int DESIGN_SCREEN_HEIGHT = 1080;

// A rectangle in a monitor's pixels (the desktop's coordinates).
struct TArea {
    int left;
    int top;
    int width;
    int height;
};

struct TOrigin {
    int left;
    int top;
};

// The top-left corner for the window on the work area `area`, the window
// being `width` x `height` there (its outer size, in the area's pixels) and
// `designWidth` x `designHeight` at 96 DPI. Wholly inside `area` along each
// axis where it fits; where it does not, it starts at the area's edge, so
// its caption stays on the screen. Changes nothing.
TOrigin WindowOrigin(const TArea& area, int width, int height, int designWidth, int designHeight);

}  // namespace form1
