#pragma once
// Unit1: the one window, TForm1, in Qt 6 Widgets. It holds the controls the
// rest of the system acts on through TWindowOperations, and turns each event
// into one call of the core: the handlers are thin.
//
// Where Qt's rules differ from the window's, the controls here wrap them:
// enabling an enabled timer does not restart it, a progress position above
// the range holds at the maximum, labels size themselves to their text and
// repaint at once (so a blocking upgrade still shows its progress).
//
// Decisions:
// - The modal loop of FormCreate is a local QEventLoop; the window's close
//   ends it, and the next close (from the main loop) ends the program.
// - Timer2 starts with the window, but a tick that falls due before the
//   window was first shown is held and delivered once it is.
// - An exception escaping a handler is caught at the connection that
//   dispatched it (Qt's own frames are not unwound) and shown in a critical
//   message box titled with the window's caption.
// - "MS Sans Serif" is asked for by name; where it is missing Qt's font
//   matching falls back to the platform's sans-serif face at the same pixel
//   size. High-DPI scaling is switched off by the program entry.
// - The window stays alive through an upgrade: while a handler that runs the
//   sequence is on the stack (Button2Click, Timer1Timer, Button1Click), the
//   sequence's waits handle the window's events (TEventLoopClock), and an
//   event filter keeps the run's order: input (clicks, keys) is dropped, not
//   queued, so no second upgrade follows; a close is refused; a tick of
//   Timer1 or Timer2 that falls due is held and delivered once, after the
//   handler has returned, as a blocked event loop would have delivered it.
// - A build carrying the generated stand-in firmware asks once, before the
//   first upgrade, when the device is not the simulated one
//   (app/stand_in_guard.h): "No" leaves everything as it was, "Yes" holds for
//   the rest of the run. A build with the device's firmware never asks.

#include "app/window_link.h"
#include "app/window_operations.h"
#include "gui/event_loop_clock.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <optional>
#include <string>
#include <vector>

class QEventLoop;

// A label that sizes itself to its caption and repaints at once.
class TLabel : public QLabel {
public:
    explicit TLabel(QWidget* parent) : QLabel(parent) {}
    void SetCaption(const QString& caption);
    void SetFontColor(const QColor& color);
    void SetShown(bool visible);

private:
    void RepaintNow(const QRect& before);
};

// A timer that keeps the window's rule: enabling an enabled timer changes
// nothing; enabling a disabled one starts a fresh interval.
class TTimer : public QTimer {
public:
    explicit TTimer(QObject* parent) : QTimer(parent) {}
    void SetEnabled(bool enabled);
    bool Enabled() const { return isActive(); }
};

class TForm1 : public QWidget, public TWindowOperations {
public:
    // Sets Form1, builds every control in its initial state, installs
    // itself as WindowOps and starts Timer2. Does not run FormCreate.
    TForm1();
    ~TForm1() override;

    // The controls, in the window's declaration order. Owned by the window.
    QComboBox* ComboBox1 = nullptr;
    TLabel* Label1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* Button14 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* Button2 = nullptr;
    // OpenDialog1 is made when it runs: it has no settings to keep.
    TTimer* Timer1 = nullptr;
    TLabel* Label2 = nullptr;
    QPushButton* Button1 = nullptr;
    TLabel* Label3 = nullptr;
    TTimer* Timer2 = nullptr;

    // The handlers. Each is one call of the core.
    void Button14Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Timer1Timer(QObject* Sender);
    void ComboBox1Change(QObject* Sender);
    // Loads the embedded image from Memo1 and makes sure the one CFTDI exists
    // (LoadImageAndUsbLibrary), hides the window, then runs it modally until
    // it is closed.
    void FormCreate(QObject* Sender);
    void Button1Click(QObject* Sender);
    void Timer2Timer(QObject* Sender);

    // Whether FormCreate's modal loop is running.
    bool InModalLoop() const { return modalLoop_ != nullptr; }
    // Whether a handler that runs the programming sequence is on the stack.
    bool InUpgradeRun() const { return runDepth_ > 0; }

    // How often, at the longest, the window handles its events inside one
    // of the sequence's waits.
    static constexpr std::uint64_t WAIT_SLICE_MICROS = 10'000;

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

    // Asks, in a question box, whether the stand-in firmware this build
    // carries may be written to the connected device, which is not the
    // simulated one. Returns true for "Yes". Tests answer it from a script.
    virtual bool AskStandInConsent();
    // Whether the user said "Yes" to that question in this run of the program.
    bool StandInConsentGiven() const { return standInConsent_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // During an upgrade run: drops input, refuses closes, holds the ticks of
    // Timer1 and Timer2. Installed on the application only for the run.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One handler's run of the sequence; runs nest (a handler's run ends
    // with its outermost scope).
    class TUpgradeRun {
    public:
        explicit TUpgradeRun(TForm1& form) : form_(form) { form_.BeginUpgradeRun(); }
        ~TUpgradeRun() { form_.EndUpgradeRun(); }
        TUpgradeRun(const TUpgradeRun&) = delete;
        TUpgradeRun& operator=(const TUpgradeRun&) = delete;

    private:
        TForm1& form_;
    };

    void BuildControls();
    void ConnectHandlers();
    void Timer1Due();
    void Timer2Due();
    void BeginUpgradeRun();
    void EndUpgradeRun();

    QEventLoop* modalLoop_ = nullptr;
    TWindowOperations* previousWindowOps_ = nullptr;
    bool everShown_ = false;
    bool timer2Held_ = false;
    // The upgrade run: its depth, its clock and the clock it replaced, its
    // device link, and the ticks that fell due during it.
    int runDepth_ = 0;
    std::optional<TEventLoopClock> runClock_;
    std::optional<TWindowLinkRun> runLink_;
    TClock* clockBeforeRun_ = nullptr;
    bool timer1TickHeld_ = false;
    bool timer2TickHeld_ = false;
    bool standInConsent_ = false;
};

// The process-wide reference to the one window; set before its controls are
// built, cleared when it is destroyed.
extern TForm1* Form1;

// The window's caption, also the title of the exception message box.
inline constexpr const char* FORM1_CAPTION = "Korvat Firmware 1V03";

// Runs `handler`; an exception escaping it is shown in a critical message box
// and goes no further, so the event loop carries on.
template <typename F>
void DispatchGuarded(F&& handler);
void ShowException(const char* message);

template <typename F>
void DispatchGuarded(F&& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("Unknown exception");
    }
}

// Program entry after the application object exists: creates the window
// (whose FormCreate runs the first, modal loop), shows it again and runs the
// main loop until the second close. Destroys the window; returns 0.
int RunApplication();

// Makes the face the layout was drawn for available to this program where
// the system carries it outside the font folders: Wine's MS Sans Serif
// bitmap (Debian's fonts-wine, WINE_MS_SANS_SERIF). Returns whether a face
// of that family is now known. Called once, after QApplication is made.
bool LoadWindowFonts();
inline constexpr const char* WINE_MS_SANS_SERIF = "/usr/share/wine/fonts/ms_sans_serif.ttf";
