#pragma once
// Unit1 on the Win32 API: the one window, TForm1, with native controls
// (STATIC labels, BUTTONs, a COMBOBOX, a multi-line EDIT, msctls_progress32,
// the common file-open dialog, SetTimer timers). Like the Qt window it holds
// the controls the core acts on through TWindowOperations and turns each
// event into one call of the core (app/): the handlers are thin.
//
// Where Win32's rules differ from the window's, the wrappers here keep the
// window's: enabling an enabled timer does not restart it (SetTimer would),
// a tick that comes after a timer was disabled is dropped, a progress
// position is held within 0..1200, labels size themselves to their text.
//
// Decisions:
// - The window stays alive through a long handler: for its lifetime it
//   installs a TMessagePumpClock, so the core's waits repaint the window.
//   While an upgrade runs, input on the client area is dropped and input
//   on the frame is handled (the window moves; a close is refused); in other
//   handlers input waits until the handler returns, as in the Qt window.
//   Commands are ignored while a handler runs, and a timer tick that falls
//   due meanwhile (also inside a nested message box or dialog) is delivered
//   once, after the handler returns, if its timer is still enabled.
// - FormCreate's modal loop is a message loop of its own that the first
//   close ends; RunApplication's main loop ends at the second close.
// - An exception escaping a handler is caught where the message was
//   dispatched (it never crosses a Win32 frame) and shown in an error
//   message box titled with the window's caption.
// - The manifest declares the program per-monitor DPI-aware, so Windows
//   does not stretch its bitmap: the window scales its places, sizes and fonts
//   itself, by the DPI of the monitor it is on (96 is 100 %, the pixels of the
//   form's layout), at creation and whenever WM_DPICHANGED says it moved to
//   another monitor or the scale was changed.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/window_operations.h"
#include "platform/clock.h"

class TMessagePumpClock;

// A timer with the window's rule: enabling an enabled timer changes nothing;
// enabling a disabled one starts a fresh interval; once disabled, no tick.
struct TTimer {
    HWND owner = nullptr;
    UINT_PTR id = 0;
    UINT interval = 0;
    bool enabled = false;
    void SetEnabled(bool on);
};

// A label: a STATIC control that sizes itself to its caption in its font,
// painted in its own font colour on the button face.
struct TLabel {
    HWND hwnd = nullptr;
    HFONT font = nullptr;
    COLORREF color = 0;
    bool windowTextColor = true;  // Label3: the system's window-text colour
    void SetCaption(const std::string& caption);
    void SetFontColor(COLORREF c);
    void SetShown(bool visible);
    std::string Caption() const;
};

class TForm1 : public TWindowOperations {
public:
    // Sets Form1, creates the window and every control in its initial state
    // (the window hidden), installs itself as WindowOps and its message-pump
    // clock, and starts Timer2. Does not run FormCreate.
    TForm1();
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    HWND Handle() const { return hwnd_; }

    // The controls, in the window's declaration order. Owned by the window.
    HWND ComboBox1 = nullptr;
    TLabel Label1;
    HWND Memo1 = nullptr;
    HWND Button14 = nullptr;
    HWND ProgressBar1 = nullptr;
    HWND Button2 = nullptr;
    // OpenDialog1 is the common file-open dialog, run when needed.
    TTimer Timer1;
    TLabel Label2;
    HWND Button1 = nullptr;
    TLabel Label3;
    TTimer Timer2;

    // The handlers. Each is one call of the core.
    void Button14Click(void* Sender);
    void Button2Click(void* Sender);
    void Timer1Timer(void* Sender);
    void ComboBox1Change(void* Sender);
    // Loads the embedded image from Memo1 and makes sure the one CFTDI exists
    // (LoadImageAndUsbLibrary), hides the window, then runs it modally until
    // it is closed.
    void FormCreate(void* Sender);
    void Button1Click(void* Sender);
    void Timer2Timer(void* Sender);

    // Asks, in a question box whose default is "No", whether the stand-in
    // firmware this build carries may be written to the connected device,
    // which is not the simulated one. Returns true for "Yes". Tests answer
    // it from a script.
    virtual bool AskStandInConsent();
    // Whether the user said "Yes" to that question in this run of the program.
    bool StandInConsentGiven() const { return standInConsent_; }

    // Whether FormCreate's modal loop is running; whether a handler is.
    bool InModalLoop() const { return inModalLoop_; }
    bool HandlerRunning() const { return busy_ > 0; }

    // Shows the window and dispatches messages until it is closed (the main
    // loop of the program entry). Returns when WM_QUIT arrives.
    void RunMainLoop();

    // TWindowOperations on the real controls.
    void ShowLabel1(bool visible) override;
    void SetLabel1Color(TColor color) override;
    void SetLabel1Text(const std::string& text) override;
    void ShowLabel2(bool visible) override;
    void SetLabel3Text(const std::string& text) override;
    void ShowButton2(bool visible) override;
    int ProgressPosition() const override;
    void SetProgressPosition(int position) override;
    void SetTimer1Enabled(bool enabled) override;
    int ComboBox1ItemIndex() const override;
    std::string ComboBox1ItemText(int index) const override;
    std::vector<std::string> Memo1Lines() const override;
    bool RunOpenDialog1(std::string* path) override;

    // Fonts: the window's ("MS Sans Serif", 11 pixels at 96 DPI) and the
    // larger one of Label1, Label2 and ComboBox1 (15 pixels).
    HFONT WindowFont() const { return windowFont_; }
    HFONT LargeFont() const { return largeFont_; }
    // The DPI the window is laid out for.
    UINT Dpi() const { return dpi_; }

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void BuildControls();
    // Lays the window out for `dpi`: fonts, every control's place, the frame
    // (at `suggested`, the place WM_DPICHANGED proposes, if given; else
    // where it stands).
    void ApplyDpi(UINT dpi, const RECT* suggested);
    // Moves the window to its opening place on the work area of the monitor
    // it is on (app/form1_place.h), at its size now.
    void PlaceOnWorkArea();
    void OnCommand(WPARAM wParam, LPARAM lParam);
    void OnTimer(UINT_PTR id);
    // Runs one handler: counts it as running, catches what escapes it and
    // shows the message once it has ended.
    template <typename F>
    void Dispatch(F&& handler);
    // Runs an upgrade step (StartUpgrade, ContinueUpgrade, the pass alone)
    // with the waits dropping client-area input, and drops what came after
    // the last wait too, as the Qt window does.
    template <typename F>
    void RunUpgradeStep(F&& step);
    // GetMessage / IsDialogMessage / dispatch until `ended` holds or WM_QUIT.
    void RunLoop(const bool& ended);

    HWND hwnd_ = nullptr;
    HFONT windowFont_ = nullptr;
    HFONT largeFont_ = nullptr;
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    HICON icon_ = nullptr;
    std::unique_ptr<TMessagePumpClock> pumpClock_;
    TClock* previousClock_ = nullptr;
    TWindowOperations* previousWindowOps_ = nullptr;
    int busy_ = 0;
    bool inModalLoop_ = false;
    bool modalEnded_ = false;
    bool inMainLoop_ = false;
    bool everShown_ = false;
    bool timer2Held_ = false;
    // A tick of Timer1 / Timer2 fell due while a handler ran.
    bool timer1TickHeld_ = false;
    bool timer2TickHeld_ = false;
    bool standInConsent_ = false;
};

// The process-wide reference to the one window; set before its controls are
// built, cleared when it is destroyed.
extern TForm1* Form1;

// The window's caption, also the title of the exception message box.
inline constexpr const char* FORM1_CAPTION = "Korvat Firmware 1V03";

// Shows `message` in an error message box titled FORM1_CAPTION, owned by the
// window while it is shown.
void ShowException(const char* message);

// Program entry after start-up: creates the window (whose FormCreate runs
// the first, modal loop), shows it again and runs the main loop until the
// second close. Destroys the window; returns 0.
int RunApplication();
