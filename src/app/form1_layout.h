#pragma once
// Form1 as both windows build it, the toolkit aside: the client area and
// where it stands, the fonts, each control's place and its first caption. The
// Qt and the Win32 window differ only in how they make a control of these.

namespace form1 {

struct TPlace {
    int left;
    int top;
    int width;   // 0 for a label, which sizes itself to its caption
    int height;
};

inline constexpr int CLIENT_WIDTH = 249;
inline constexpr int CLIENT_HEIGHT = 103;
// The window's place on the design screen, 1920 x 1080 at 96 DPI; the
// windows carry it to their own work area (app/form1_place.h).
inline constexpr int LEFT = 542;
inline constexpr int TOP = 293;

// "MS Sans Serif" 8 pt is 11 pixels; Label1, Label2 and ComboBox1 use 15.
inline constexpr const char* FONT_FACE = "MS Sans Serif";
inline constexpr int WINDOW_FONT_PIXELS = 11;
inline constexpr int LARGE_FONT_PIXELS = 15;

// ComboBox1 (hidden): COM1 to COM11, eight items of 16 pixels in its list.
inline constexpr TPlace COMBO_BOX1{8, 48, 97, 24};
inline constexpr int COM_PORTS = 11;
inline constexpr int COMBO_ITEM_HEIGHT = 16;
inline constexpr int COMBO_VISIBLE_ITEMS = 8;
inline constexpr const char* COMBO_BOX1_TEXT = "Port Select";

// Memo1 lies below the client area: it holds the image, unseen.
inline constexpr TPlace MEMO1{0, 224, 353, 89};
inline constexpr TPlace BUTTON14{8, 120, 75, 25};
inline constexpr TPlace PROGRESS_BAR1{8, 80, 233, 17};
inline constexpr TPlace BUTTON2{136, 16, 97, 25};
inline constexpr TPlace BUTTON1{160, 120, 75, 25};
inline constexpr TPlace LABEL1{16, 56, 0, 0};
inline constexpr TPlace LABEL2{152, 56, 0, 0};
inline constexpr TPlace LABEL3{24, 24, 0, 0};

inline constexpr const char* BUTTON14_CAPTION = "open";
inline constexpr const char* BUTTON2_CAPTION = "Upgrade software";
inline constexpr const char* BUTTON1_CAPTION = "Button1";
inline constexpr const char* LABEL2_CAPTION = "Change COM";
// Label1 starts as 15 dashes, Label3 as 21 blanks.
inline constexpr char LABEL1_FILL = '-';
inline constexpr int LABEL1_LENGTH = 15;
inline constexpr int LABEL3_LENGTH = 21;

}  // namespace form1
