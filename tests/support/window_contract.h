#pragma once
// The window's behaviour that does not depend on the toolkit, as one test
// body for both windows (the Qt one and the Win32 one). Each window's test
// gives a probe that reads its real controls; the checks here are the same.
// Header only, with no toolkit header: each window's test file includes it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/form1_place.h"
#include "app/window_operations.h"
#include "image/embedded_image.h"

// What a window test can read of one control.
struct TControlReading {
    bool found = false;
    int left = 0, top = 0, width = 0, height = 0;
    bool sizedToText = false;  // a label as large as its caption in its font
    std::string text;          // a button's or label's caption, the combo's text
    bool shown = false;        // shown in its own right (the window may be hidden)
    bool enabled = false;
    int fontPixels = 0;
    std::string fontFace;
};

// What a window test can read of the window itself.
struct TFrameReading {
    std::string caption;
    int left = 0, top = 0;
    int outerWidth = 0, outerHeight = 0;  // with the frame, where it is known
    form1::TArea workArea{0, 0, 0, 0};    // of the monitor the window is on
    int clientWidth = 0, clientHeight = 0;
    bool resizable = true;
    bool minimiseBox = true, maximiseBox = true, closeBox = false;
    bool scrollBars = true;
    bool hasIcon = false;
    int fontPixels = 0;
};

class TWindowProbe {
public:
    virtual ~TWindowProbe() = default;
    virtual TControlReading Control(const std::string& name) = 0;
    virtual TFrameReading Frame() = 0;
    // The window's operations, as the core reaches them.
    virtual TWindowOperations& Operations() = 0;
};

// Every control at its place, size, text, visibility and font as the window
// is created.
inline void ExpectControlsAsCreated(TWindowProbe& probe)
{
    struct TCase {
        const char* name;
        int left, top, width, height;  // width -1: a label sized to its text
        std::string text;
        bool shown;
        int fontPixels;
    };
    const TCase cases[] = {
        {"Label3", 24, 24, -1, -1, std::string(21, ' '), true, 11},
        {"Button2", 136, 16, 97, 25, "Upgrade software", false, 11},
        {"ComboBox1", 8, 48, 97, -1, "Port Select", false, 15},
        {"Label1", 16, 56, -1, -1, std::string(15, '-'), false, 15},
        {"Label2", 152, 56, -1, -1, "Change COM", false, 15},
        {"ProgressBar1", 8, 80, 233, 17, "", true, 11},
        {"Button14", 8, 120, 75, 25, "open", true, 11},
        {"Button1", 160, 120, 75, 25, "Button1", true, 11},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TControlReading r = probe.Control(c.name);
        ASSERT_TRUE(r.found);
        EXPECT_EQ(r.left, c.left);
        EXPECT_EQ(r.top, c.top);
        if (c.width >= 0) {
            EXPECT_EQ(r.width, c.width);
        } else {
            EXPECT_TRUE(r.sizedToText) << "a label is as large as its text";
        }
        if (c.height >= 0) {
            EXPECT_EQ(r.height, c.height);
        }
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.shown, c.shown);
        EXPECT_TRUE(r.enabled);
        EXPECT_EQ(r.fontPixels, c.fontPixels);
        EXPECT_EQ(r.fontFace, "MS Sans Serif");
    }
    const TControlReading memo = probe.Control("Memo1");
    ASSERT_TRUE(memo.found);
    EXPECT_EQ(memo.left, 0);
    EXPECT_EQ(memo.top, 224);
    EXPECT_EQ(memo.width, 353);
    EXPECT_EQ(memo.height, 89);
    EXPECT_TRUE(memo.shown) << "shown, but beyond the client area";
}

// The fixed frame: caption, place, client size, close box only.
inline void ExpectFrameAsCreated(TWindowProbe& probe)
{
    const TFrameReading f = probe.Frame();
    EXPECT_EQ(f.caption, "Korvat Firmware 1V03");
    // Made at 96 DPI: its size is the design size. On a 1920 x 1080 work
    // area that is 542, 293 (app/form1_place.h's own tests).
    const form1::TOrigin origin =
        form1::WindowOrigin(f.workArea, f.outerWidth, f.outerHeight, f.outerWidth, f.outerHeight);
    EXPECT_EQ(f.left, origin.left);
    EXPECT_EQ(f.top, origin.top);
    EXPECT_GE(f.left, f.workArea.left);
    EXPECT_GE(f.top, f.workArea.top);
    EXPECT_LE(f.left + f.outerWidth, f.workArea.left + f.workArea.width) << "wholly inside";
    EXPECT_LE(f.top + f.outerHeight, f.workArea.top + f.workArea.height);
    EXPECT_EQ(f.clientWidth, 249);
    EXPECT_EQ(f.clientHeight, 103);
    EXPECT_FALSE(f.resizable);
    EXPECT_FALSE(f.minimiseBox);
    EXPECT_FALSE(f.maximiseBox);
    EXPECT_TRUE(f.closeBox);
    EXPECT_FALSE(f.scrollBars);
    EXPECT_TRUE(f.hasIcon);
    EXPECT_EQ(f.fontPixels, 11);
}

// The operations the core performs, on the real controls.
inline void ExpectOperationsKeepTheirRules(TWindowProbe& probe)
{
    TWindowOperations& ops = probe.Operations();
    EXPECT_EQ(&ops, WindowOps) << "the window installs itself";
    EXPECT_EQ(ops.Memo1Lines(), EmbeddedFirmwareLines());
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(ops.ComboBox1ItemText(i), "COM" + std::to_string(i + 1));
    }
    EXPECT_EQ(ops.ComboBox1ItemText(11), "");
    EXPECT_EQ(ops.ComboBox1ItemIndex(), -1) << "nothing selected";

    const struct {
        const char* name;
        int set;
        int read;
    } positions[] = {{"start", 0, 0}, {"inside", 600, 600}, {"top", 1200, 1200},
                     {"above", 1201, 1200}, {"far above", 5000, 1200}, {"below", -3, 0}};
    for (const auto& p : positions) {
        SCOPED_TRACE(p.name);
        ops.SetProgressPosition(p.set);
        EXPECT_EQ(ops.ProgressPosition(), p.read);
    }

    ops.SetLabel1Text("Programming Succesfull");
    ops.ShowLabel1(true);
    ops.ShowLabel2(true);
    ops.ShowButton2(true);
    ops.SetLabel3Text("USB Connected");
    EXPECT_EQ(probe.Control("Label1").text, "Programming Succesfull");
    EXPECT_TRUE(probe.Control("Label1").sizedToText);
    EXPECT_TRUE(probe.Control("Label1").shown);
    EXPECT_TRUE(probe.Control("Label2").shown);
    EXPECT_TRUE(probe.Control("Button2").shown);
    EXPECT_EQ(probe.Control("Label3").text, "USB Connected");
    EXPECT_TRUE(probe.Control("Label3").sizedToText);
}
