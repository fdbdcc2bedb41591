#pragma once
// The operations that the core performs on the main window's controls, and
// nothing more. The Qt window implements them on its real controls,
// korvat-flash on a terminal display, and tests with a fake that records
// state. The core never includes a toolkit header: it reaches the window only
// through `WindowOps`.
//
// Every operation acts at once on the control's state. The rules the
// implementations keep (a progress position above the range reads back as the
// maximum; enabling an enabled Timer1 does not restart its interval) are
// stated on the operations below.

#include <string>
#include <vector>

// Font colours, as 0x00BBGGRR values like the VCL's: the fixed red
// (255, 0, 0) and blue (0, 0, 255).
enum TColor : unsigned {
    clRed = 0x000000FFu,
    clBlue = 0x00FF0000u,
};

// Range of ProgressBar1.
inline constexpr int PROGRESS_MAX = 1200;
// Timer1 (the phase-1 tick) and Timer2 (USB detection) fire every second.
inline constexpr int TIMER1_INTERVAL_MS = 1000;
inline constexpr int TIMER2_INTERVAL_MS = 1000;

class TWindowOperations {
public:
    virtual ~TWindowOperations() = default;

    // Label1: the coloured result line.
    virtual void ShowLabel1(bool visible) = 0;
    virtual void SetLabel1Color(TColor color) = 0;
    virtual void SetLabel1Text(const std::string& text) = 0;
    // Label2: "Change COM".
    virtual void ShowLabel2(bool visible) = 0;
    // Label3: the USB status line.
    virtual void SetLabel3Text(const std::string& text) = 0;
    // Button2: "Upgrade software".
    virtual void ShowButton2(bool visible) = 0;

    // ProgressBar1, range 0 to PROGRESS_MAX. A position above the range is
    // held at PROGRESS_MAX (and reads back as PROGRESS_MAX); below 0 at 0.
    virtual int ProgressPosition() const = 0;
    virtual void SetProgressPosition(int position) = 0;

    // Timer1. Enabling an enabled timer changes nothing (its interval does
    // not start again); enabling a disabled one starts a fresh interval;
    // disabling stops it, and no tick comes after that.
    virtual void SetTimer1Enabled(bool enabled) = 0;

    // ComboBox1: the index of the selected item (-1 when none) and the text
    // of item `index`.
    virtual int ComboBox1ItemIndex() const = 0;
    virtual std::string ComboBox1ItemText(int index) const = 0;

    // Memo1's lines, first to last.
    virtual std::vector<std::string> Memo1Lines() const = 0;

    // Runs OpenDialog1 modally. Returns true and stores the chosen path in
    // *path when the user chose a file; false when the dialog was cancelled.
    virtual bool RunOpenDialog1(std::string* path) = 0;
};

// A window with no screen: it keeps every control's state by the rules above
// and shows nothing. It stands in before a real window exists, and is what
// tests and the command line build on.
class TWindowState : public TWindowOperations {
public:
    void ShowLabel1(bool visible) override { label1Visible = visible; }
    void SetLabel1Color(TColor color) override { label1Color = color; }
    void SetLabel1Text(const std::string& text) override { label1Text = text; }
    void ShowLabel2(bool visible) override { label2Visible = visible; }
    void SetLabel3Text(const std::string& text) override { label3Text = text; }
    void ShowButton2(bool visible) override { button2Visible = visible; }
    int ProgressPosition() const override { return progress; }
    void SetProgressPosition(int position) override;
    void SetTimer1Enabled(bool enabled) override { timer1Enabled = enabled; }
    int ComboBox1ItemIndex() const override { return comboIndex; }
    std::string ComboBox1ItemText(int index) const override;
    std::vector<std::string> Memo1Lines() const override { return memoLines; }
    bool RunOpenDialog1(std::string* path) override;

    // The controls' state, as the window starts (Label1 hidden, red, 15
    // hyphens; Label3 21 blanks; Button2 hidden; progress 0; Timer1 off).
    bool label1Visible = false;
    TColor label1Color = clRed;
    std::string label1Text = std::string(15, '-');
    bool label2Visible = false;
    std::string label3Text = std::string(21, ' ');
    bool button2Visible = false;
    int progress = 0;
    bool timer1Enabled = false;
    int comboIndex = -1;
    std::vector<std::string> comboItems = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
                                           "COM7", "COM8", "COM9", "COM10", "COM11"};
    std::vector<std::string> memoLines;
    // What RunOpenDialog1 answers: the path chosen, or empty for a cancel.
    std::string openDialogAnswer;
};

// The one window the core acts on. Never null: until a window installs
// itself it is a TWindowState that shows nothing. A name for the hook kept
// with the core's state (app/app_state.h).
extern TWindowOperations*& WindowOps;

// The window WindowOps holds until a real one installs itself.
TWindowState* HeadlessWindow();
