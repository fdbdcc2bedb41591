// Where Form1 opens, over work areas and DPIs: the layout's place on the
// design screen, the same share of the room elsewhere, always wholly inside
// where the window fits.

#include "app/form1_layout.h"
#include "app/form1_place.h"

#include <gtest/gtest.h>

namespace {

// The window's outer size at 96 DPI: the client area and a frame as Windows
// draws it at 100 % (Wine's is the same to a pixel or two; the rule does not
// depend on it).
constexpr int FRAME_WIDTH = 6;
constexpr int FRAME_HEIGHT = 29;
constexpr int DESIGN_WIDTH = form1::CLIENT_WIDTH + FRAME_WIDTH;
constexpr int DESIGN_HEIGHT = form1::CLIENT_HEIGHT + FRAME_HEIGHT;

int Scaled(int pixels, int dpi)
{
    return (pixels * dpi + 48) / 96;
}

TEST(Form1Place, TheDesignScreenAt96DpiKeepsTheLayoutsPlace)
{
    const form1::TOrigin origin =
        form1::WindowOrigin({0, 0, 1920, 1080}, DESIGN_WIDTH, DESIGN_HEIGHT, DESIGN_WIDTH, DESIGN_HEIGHT);
    EXPECT_EQ(origin.left, 542);
    EXPECT_EQ(origin.top, 293);
    // A second monitor of the same size, right of the first: the same place on it.
    const form1::TOrigin right =
        form1::WindowOrigin({1920, 0, 1920, 1080}, DESIGN_WIDTH, DESIGN_HEIGHT, DESIGN_WIDTH, DESIGN_HEIGHT);
    EXPECT_EQ(right.left, 1920 + 542);
    EXPECT_EQ(right.top, 293);
}

TEST(Form1Place, EveryWorkAreaAndDpiHoldsTheWindowWhereTheDesignDid)
{
    struct TCase {
        const char* name;
        form1::TArea area;
        int dpi;
    };
    const TCase cases[] = {
        {"1920 x 1080 at 120 DPI", {0, 0, 1920, 1080}, 120},
        {"1920 x 1080 at 144 DPI", {0, 0, 1920, 1080}, 144},
        {"1920 x 1080 at 192 DPI", {0, 0, 1920, 1080}, 192},
        {"Wine's 1024 x 768 at 96 DPI", {0, 0, 1024, 768}, 96},
        {"Wine's 1024 x 768 at 144 DPI, where the scaled place ran off the right", {0, 0, 1024, 768}, 144},
        {"1366 x 768 laptop at 120 DPI", {0, 0, 1366, 728}, 120},
        {"800 x 600 at 192 DPI", {0, 0, 800, 600}, 192},
        {"3840 x 2160 at 192 DPI", {0, 0, 3840, 2160}, 192},
        {"a taskbar on top, at 144 DPI", {0, 60, 1920, 1020}, 144},
        {"a taskbar on the left, at 96 DPI", {62, 0, 1858, 1080}, 96},
        {"a monitor left of the primary, at 144 DPI", {-2560, -300, 2560, 1400}, 144},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int width = Scaled(form1::CLIENT_WIDTH, c.dpi) + Scaled(FRAME_WIDTH, c.dpi);
        const int height = Scaled(form1::CLIENT_HEIGHT, c.dpi) + Scaled(FRAME_HEIGHT, c.dpi);
        const form1::TOrigin origin = form1::WindowOrigin(c.area, width, height, DESIGN_WIDTH, DESIGN_HEIGHT);
        EXPECT_GE(origin.left, c.area.left);
        EXPECT_GE(origin.top, c.area.top);
        EXPECT_LE(origin.left + width, c.area.left + c.area.width) << "wholly inside";
        EXPECT_LE(origin.top + height, c.area.top + c.area.height);
        // The room to the left and above is the design's share of the spare
        // room, to the pixel.
        const double designLeft = 542.0 / (1920 - DESIGN_WIDTH);
        const double designTop = 293.0 / (1080 - DESIGN_HEIGHT);
        EXPECT_NEAR(origin.left - c.area.left, designLeft * (c.area.width - width), 0.5);
        EXPECT_NEAR(origin.top - c.area.top, designTop * (c.area.height - height), 0.5);
    }
}

// Where the window does not fit, it starts at the area's edge along that
// axis, so its caption and close box stay on the screen; the other axis
// keeps its share.
TEST(Form1Place, AWindowLargerThanItsAreaStartsAtItsEdge)
{
    struct TCase {
        const char* name;
        form1::TArea area;
        int width, height;
        bool fitsAcross, fitsDown;
    };
    const TCase cases[] = {
        {"too wide and too tall", {100, 50, 400, 200}, 514, 264, false, false},
        {"too wide only", {0, 0, 500, 1000}, 514, 264, false, true},
        {"too tall only", {-640, 0, 1280, 240}, 514, 264, true, false},
        {"exactly as wide", {0, 0, 514, 1000}, 514, 264, true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const form1::TOrigin origin = form1::WindowOrigin(c.area, c.width, c.height, DESIGN_WIDTH, DESIGN_HEIGHT);
        if (!c.fitsAcross || c.width == c.area.width) {
            EXPECT_EQ(origin.left, c.area.left);
        } else {
            EXPECT_GT(origin.left, c.area.left);
            EXPECT_LE(origin.left + c.width, c.area.left + c.area.width);
        }
        if (!c.fitsDown) {
            EXPECT_EQ(origin.top, c.area.top);
        } else {
            EXPECT_GT(origin.top, c.area.top);
            EXPECT_LE(origin.top + c.height, c.area.top + c.area.height);
        }
    }
}

}  // namespace
