// The Win32 window under Wine: every control's initial state, the frame, the
// rules the wrapped controls keep, the two-loop lifecycle, and a whole
// upgrade against the simulated FTD2XX.dll with the window kept alive (it
// repaints, drops the user's input and refuses to close while the upgrade
// runs, and answers the shell's hang probe throughout). Screenshots of the
// upgrade are written to KORVAT_SCREENSHOT_DIR.
//
// The window needs a display: tests/windows/with-xvfb.sh gives Wine one.

#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/programming_report.h"
#include "app/programming_sequence.h"
#include "app/stand_in_guard.h"
#include "app/upgrade_runner.h"
#include "gui/win32/message_pump_clock.h"
#include "gui/win32/unit1.h"
#include "image/embedded_image.h"
#include "image/image_table.h"
#include "platform/clock.h"
#include "fresh_core.h"
#include "support/window_contract.h"

namespace {

// The simulated device runs at 115200 baud, so that a whole upgrade on the
// real clock takes seconds. The library reads the scenario when it loads,
// which is the first FormCreate of the process: set before any test runs.
class TScenarioEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        char folder[MAX_PATH] = "";
        char file[MAX_PATH] = "";
        GetTempPathA(MAX_PATH, folder);
        GetTempFileNameA(folder, "kvs", 0, file);
        path_ = file;
        std::ofstream(path_) << "baud = 115200\n";
        SetEnvironmentVariableA("KORVAT_SIM_SCENARIO", path_.c_str());
    }
    void TearDown() override { DeleteFileA(path_.c_str()); }

private:
    std::string path_;
};
[[maybe_unused]] ::testing::Environment* const scenario =
    ::testing::AddGlobalTestEnvironment(new TScenarioEnvironment);

RECT PlaceOf(HWND control)
{
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::string TextOf(HWND control)
{
    char text[256] = "";
    GetWindowTextA(control, text, sizeof text);
    return text;
}

bool Shown(HWND control)
{
    return (GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) != 0;
}

LOGFONTA FontOf(HWND control)
{
    LOGFONTA font{};
    auto handle = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
    GetObjectA(handle, sizeof font, &font);
    return font;
}

// Dispatches messages until `done` holds or `timeoutMs` of real time passed.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs) {
            return false;
        }
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// Writes what the screen shows of `window` as a 24-bit BMP (the test's
// wrapper turns it into PNG).
void SaveShot(HWND window, const char* name)
{
    TMessagePumpClock::PumpPending();  // paint what is pending first
    RECT r{};
    GetWindowRect(window, &r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    const DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) / 4) * 4;
    const DWORD imageBytes = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + imageBytes;
    info.bmiHeader.biSizeImage = imageBytes;
    // with-xvfb.sh names the folder of the run it gives a display to.
    const char* given = std::getenv("KORVAT_SHOT_FOLDER");
    const std::string folder = given != nullptr && *given != '\0' ? given : KORVAT_SCREENSHOT_DIR;
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string path = folder + "/" + name + ".bmp";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    out.write(static_cast<const char*>(bits), imageBytes);
    EXPECT_TRUE(out.good()) << path;
    std::printf("screenshot: %s\n", path.c_str());
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

// A window in a process whose core state is as at a program's start, on a
// virtual clock (the window's pump clock wraps it).
class Win32Window : public FreshCoreTest {
protected:
    void SetUp() override
    {
        scopedClock_ = std::make_unique<TScopedClock>(clock_);
        form = std::make_unique<TForm1>();
    }
    void TearDown() override
    {
        form.reset();
        scopedClock_.reset();
    }

    TVirtualClock clock_{1'000'000};
    std::unique_ptr<TScopedClock> scopedClock_;
    std::unique_ptr<TForm1> form;
};

// The shared window checks (tests/support/window_contract.h) on this window.
class TWin32Probe final : public TWindowProbe {
public:
    explicit TWin32Probe(TForm1& form) : form_(form) {}

    TControlReading Control(const std::string& name) override
    {
        TControlReading r;
        const TLabel* label = name == "Label1"   ? &form_.Label1
                              : name == "Label2" ? &form_.Label2
                              : name == "Label3" ? &form_.Label3
                                                 : nullptr;
        HWND hwnd = label != nullptr           ? label->hwnd
                    : name == "Button2"      ? form_.Button2
                    : name == "Button1"      ? form_.Button1
                    : name == "Button14"     ? form_.Button14
                    : name == "ComboBox1"    ? form_.ComboBox1
                    : name == "ProgressBar1" ? form_.ProgressBar1
                    : name == "Memo1"        ? form_.Memo1
                                             : nullptr;
        if (hwnd == nullptr) {
            return r;
        }
        r.found = true;
        const RECT place = PlaceOf(hwnd);
        r.left = place.left;
        r.top = place.top;
        r.width = place.right - place.left;
        r.height = place.bottom - place.top;
        r.text = name == "Memo1" ? "" : TextOf(hwnd);
        r.shown = Shown(hwnd);
        r.enabled = IsWindowEnabled(hwnd) != FALSE;
        const LOGFONTA font = FontOf(hwnd);
        r.fontPixels = -font.lfHeight;
        r.fontFace = font.lfFaceName;
        if (label != nullptr) {
            HDC dc = GetDC(hwnd);
            HGDIOBJ old = SelectObject(dc, label->font);
            SIZE extent{};
            GetTextExtentPoint32A(dc, r.text.c_str(), static_cast<int>(r.text.size()), &extent);
            TEXTMETRICA metrics{};
            GetTextMetricsA(dc, &metrics);
            SelectObject(dc, old);
            ReleaseDC(hwnd, dc);
            r.sizedToText = r.width == extent.cx && r.height == metrics.tmHeight;
        }
        return r;
    }

    TFrameReading Frame() override
    {
        TFrameReading f;
        const HWND hwnd = form_.Handle();
        f.caption = TextOf(hwnd);
        RECT outer{};
        GetWindowRect(hwnd, &outer);
        f.left = outer.left;
        f.top = outer.top;
        f.outerWidth = outer.right - outer.left;
        f.outerHeight = outer.bottom - outer.top;
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoA(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
        const RECT& work = monitor.rcWork;
        f.workArea = {work.left, work.top, work.right - work.left, work.bottom - work.top};
        RECT client{};
        GetClientRect(hwnd, &client);
        f.clientWidth = client.right;
        f.clientHeight = client.bottom;
        const LONG style = GetWindowLongA(hwnd, GWL_STYLE);
        f.resizable = (style & WS_THICKFRAME) != 0;
        f.minimiseBox = (style & WS_MINIMIZEBOX) != 0;
        f.maximiseBox = (style & WS_MAXIMIZEBOX) != 0;
        f.closeBox = (style & WS_SYSMENU) != 0 && (style & WS_CAPTION) == WS_CAPTION;
        f.scrollBars = (style & (WS_HSCROLL | WS_VSCROLL)) != 0;
        f.hasIcon = SendMessageA(hwnd, WM_GETICON, ICON_BIG, 0) != 0;
        f.fontPixels = -FontOf(hwnd).lfHeight;
        return f;
    }

    TWindowOperations& Operations() override { return form_; }

private:
    TForm1& form_;
};

TEST_F(Win32Window, WindowIsHiddenUntilFormCreateAndInstallsItself)
{
    EXPECT_FALSE(IsWindowVisible(form->Handle())) << "shown only by FormCreate's loop";
    const LONG style = GetWindowLongA(form->Handle(), GWL_STYLE);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_EQ(Form1, form.get());
    EXPECT_EQ(WindowOps, static_cast<TWindowOperations*>(form.get()));
    EXPECT_NE(&CurrentClock(), static_cast<TClock*>(&clock_)) << "the pump clock wraps the test's";
    form.reset();
    EXPECT_EQ(&CurrentClock(), static_cast<TClock*>(&clock_));
    EXPECT_EQ(Form1, nullptr);
}
TEST_F(Win32Window, SharedControlsAsCreated)
{
    TWin32Probe probe(*form);
    ExpectControlsAsCreated(probe);
}

TEST_F(Win32Window, SharedFrameAsCreated)
{
    TWin32Probe probe(*form);
    ExpectFrameAsCreated(probe);
}

// Moved to a monitor at 200 %, the window lays itself out at twice the
// layout's pixels, fonts included; back at 100 % it is as created.
TEST_F(Win32Window, DpiChangeScalesPlacesFontsAndFrame)
{
    TWin32Probe probe(*form);
    const TFrameReading created = probe.Frame();
    RECT suggested{100, 80, 700, 400};
    SendMessageA(form->Handle(), WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(form->Dpi(), 192u);
    const TFrameReading frame = probe.Frame();
    EXPECT_EQ(frame.left, 100);
    EXPECT_EQ(frame.top, 80);
    EXPECT_EQ(frame.clientWidth, 2 * 249);
    EXPECT_EQ(frame.clientHeight, 2 * 103);
    struct TCase {
        const char* name;
        int left, top, width, height;  // width -1: a label sized to its text; height -1: the
                                       // control's own (a combo box's field)
        int fontPixels;
    };
    const TCase cases[] = {
        {"Button2", 272, 32, 194, 50, 22},      {"Button14", 16, 240, 150, 50, 22},
        {"Button1", 320, 240, 150, 50, 22},     {"ProgressBar1", 16, 160, 466, 34, 22},
        {"Memo1", 0, 448, 706, 178, 22},        {"Label1", 32, 112, -1, -1, 30},
        {"Label2", 304, 112, -1, -1, 30},       {"Label3", 48, 48, -1, -1, 22},
        {"ComboBox1", 16, 96, 194, -1, 30},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TControlReading r = probe.Control(c.name);
        EXPECT_EQ(r.left, c.left);
        EXPECT_EQ(r.top, c.top);
        if (c.width >= 0) {
            EXPECT_EQ(r.width, c.width);
        } else {
            EXPECT_TRUE(r.sizedToText);
        }
        if (c.height >= 0) {
            EXPECT_EQ(r.height, c.height);
        }
        EXPECT_EQ(r.fontPixels, c.fontPixels);
    }

    RECT back{created.left, created.top, created.left + 1, created.top + 1};
    SendMessageA(form->Handle(), WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&back));
    ExpectControlsAsCreated(probe);
    ExpectFrameAsCreated(probe);
}

// Where the window opens at the DPI the system runs at (96 in this suite,
// 144 in win32_window_144dpi, which sets Wine's LogPixels): laid out for that
// DPI, at the layout's share of its work area's room, wholly inside it. The
// screenshot is of the whole screen, to show where.
TEST_F(Win32Window, OpensOnItsWorkAreaAtTheSystemsDpi)
{
    TWin32Probe probe(*form);
    const TFrameReading f = probe.Frame();
    const int dpi = static_cast<int>(form->Dpi());
    std::printf("at %d DPI: %d, %d, %d x %d on a work area %d, %d, %d x %d\n", dpi, f.left, f.top, f.outerWidth,
                f.outerHeight, f.workArea.left, f.workArea.top, f.workArea.width, f.workArea.height);
    EXPECT_EQ(f.clientWidth, MulDiv(249, dpi, 96));
    EXPECT_EQ(f.clientHeight, MulDiv(103, dpi, 96));
    EXPECT_GE(f.left, f.workArea.left);
    EXPECT_GE(f.top, f.workArea.top);
    EXPECT_LE(f.left + f.outerWidth, f.workArea.left + f.workArea.width) << "wholly inside";
    EXPECT_LE(f.top + f.outerHeight, f.workArea.top + f.workArea.height);
    // The frame's share of the size at 96 DPI is near enough by scale for
    // the place, to a few pixels.
    const double designWidth = f.outerWidth * 96.0 / dpi;
    const double designHeight = f.outerHeight * 96.0 / dpi;
    EXPECT_NEAR(f.left - f.workArea.left, 542.0 / (1920 - designWidth) * (f.workArea.width - f.outerWidth), 4.0);
    EXPECT_NEAR(f.top - f.workArea.top, 293.0 / (1080 - designHeight) * (f.workArea.height - f.outerHeight), 4.0);
    ShowWindow(form->Handle(), SW_SHOWNA);
    UpdateWindow(form->Handle());
    SaveShot(GetDesktopWindow(), ("open-at-" + std::to_string(dpi) + "-dpi").c_str());
    ShowWindow(form->Handle(), SW_HIDE);
}

TEST_F(Win32Window, SharedOperationsKeepTheirRules)
{
    TWin32Probe probe(*form);
    ExpectOperationsKeepTheirRules(probe);
}

TEST_F(Win32Window, TabOrderRunsComboMemoOpenProgressUpgradeButton1)
{
    // A window's tab order is the order of its children.
    const HWND expected[] = {form->ComboBox1, form->Memo1, form->Button14, form->ProgressBar1, form->Button2,
                             form->Button1};
    HWND child = GetWindow(form->Handle(), GW_CHILD);
    for (HWND want : expected) {
        ASSERT_EQ(child, want);
        child = GetWindow(child, GW_HWNDNEXT);
    }
    for (HWND stop : {form->ComboBox1, form->Memo1, form->Button14, form->Button2, form->Button1}) {
        EXPECT_TRUE(GetWindowLongA(stop, GWL_STYLE) & WS_TABSTOP);
    }
}

TEST_F(Win32Window, ComboMemoAndProgressStartAsDescribed)
{
    ASSERT_EQ(SendMessageA(form->ComboBox1, CB_GETCOUNT, 0, 0), 11);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(form->ComboBox1ItemText(i), "COM" + std::to_string(i + 1));
    }
    EXPECT_EQ(form->ComboBox1ItemIndex(), -1);
    EXPECT_EQ(form->ComboBox1ItemText(11), "");
    EXPECT_EQ(form->Memo1Lines(), EmbeddedFirmwareLines());
    const LONG memo = GetWindowLongA(form->Memo1, GWL_STYLE);
    EXPECT_TRUE(memo & ES_MULTILINE);
    EXPECT_FALSE(memo & ES_AUTOHSCROLL) << "long lines wrap";
    EXPECT_FALSE(memo & (WS_HSCROLL | WS_VSCROLL));
    EXPECT_FALSE(memo & ES_READONLY);
    PBRANGE range{};
    SendMessageA(form->ProgressBar1, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 1200);
    EXPECT_EQ(form->ProgressPosition(), 0);
    EXPECT_FALSE(form->Timer1.enabled);
    EXPECT_TRUE(form->Timer2.enabled);
}

TEST_F(Win32Window, ComboSelectionIsReadAndTypedTextSelectsNothing)
{
    SendMessageA(form->ComboBox1, CB_SETCURSEL, 4, 0);
    EXPECT_EQ(form->ComboBox1ItemIndex(), 4);
    SetWindowTextA(form->ComboBox1, "COM77");
    EXPECT_EQ(form->ComboBox1ItemIndex(), -1);
}

TEST_F(Win32Window, LabelsTakeTheirColourCaptionAndVisibility)
{
    EXPECT_EQ(form->Label1.color, RGB(255, 0, 0));
    EXPECT_EQ(form->Label2.color, RGB(255, 0, 0));
    EXPECT_TRUE(form->Label3.windowTextColor);
    form->SetLabel1Color(clBlue);
    EXPECT_EQ(form->Label1.color, RGB(0, 0, 255));
    form->SetLabel1Text("Programming Succesfull");
    EXPECT_EQ(form->Label1.Caption(), "Programming Succesfull");
    const RECT wide = PlaceOf(form->Label1.hwnd);
    form->SetLabel1Text("Programming error");
    EXPECT_LT(PlaceOf(form->Label1.hwnd).right, wide.right) << "sized to the shorter text";
    form->ShowLabel1(true);
    form->ShowLabel2(true);
    form->ShowButton2(true);
    form->SetLabel3Text("USB Connected");
    EXPECT_TRUE(Shown(form->Label1.hwnd));
    EXPECT_TRUE(Shown(form->Label2.hwnd));
    EXPECT_TRUE(Shown(form->Button2));
    EXPECT_EQ(form->Label3.Caption(), "USB Connected");
}

TEST_F(Win32Window, EnablingAnEnabledTimerDoesNotRestartIt)
{
    // Re-enabled every 200 ms: a timer that restarted would never tick.
    form->SetTimer1Enabled(true);
    int ticksSeen = 0;
    const DWORD start = GetTickCount();
    while (ticksSeen == 0 && GetTickCount() - start < 5000) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_TIMER && msg.hwnd == form->Handle() && msg.wParam == form->Timer1.id) {
                ++ticksSeen;
                form->SetTimer1Enabled(false);  // the tick itself is not run: no device here
                break;
            }
            DispatchMessageA(&msg);
        }
        if (ticksSeen == 0) {
            ::SleepEx(200, FALSE);
            form->SetTimer1Enabled(true);
        }
    }
    form->SetTimer1Enabled(false);
    EXPECT_EQ(ticksSeen, 1);
}

TEST_F(Win32Window, ATickQueuedBeforeTheTimerWasDisabledIsDropped)
{
    form->SetTimer1Enabled(true);
    // Let the tick fall due without dispatching it, then disable the timer.
    ::SleepEx(1300, FALSE);
    MSG peeked;
    ASSERT_TRUE(PeekMessageA(&peeked, form->Handle(), WM_TIMER, WM_TIMER, PM_NOREMOVE));
    form->SetTimer1Enabled(false);
    ShowWindow(form->Handle(), SW_SHOW);
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(form->Label1.Caption(), "---------------") << "Timer1Timer ran after the disable";
}

// Stands in for the platform failing inside a handler: the file dialog throws.
class TThrowingDialog final : public TWindowState {
public:
    bool RunOpenDialog1(std::string*) override { throw std::runtime_error("Cannot open the file dialog"); }
};

TEST_F(Win32Window, ExceptionInAHandlerIsShownAndTheLoopGoesOn)
{
    TThrowingDialog throwing;
    WindowOps = &throwing;  // the fixture puts the window back
    ShowWindow(form->Handle(), SW_SHOW);
    static std::string shown;
    static int boxes;
    shown.clear();
    boxes = 0;
    // Closes the error box (found by its title, the window's caption) from
    // inside its own loop, noting what it said.
    const UINT_PTR closer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
        HWND box = FindWindowA("#32770", "Korvat Firmware 1V03");
        if (box != nullptr) {
            char text[256] = "";
            GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // the box's message
            shown = text;
            ++boxes;
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
    });
    for (int click = 1; click <= 2; ++click) {
        PostMessageA(form->Handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(form->Button14), BN_CLICKED),
                     reinterpret_cast<LPARAM>(form->Button14));
        EXPECT_TRUE(PumpUntil([click] { return boxes == click; })) << "click " << click;
        EXPECT_TRUE(PumpUntil([&] { return !form->HandlerRunning(); }));
    }
    KillTimer(nullptr, closer);
    EXPECT_EQ(shown, "Cannot open the file dialog");
    EXPECT_EQ(boxes, 2) << "the loop went on after the first";
}

TEST_F(Win32Window, FirstCloseEndsTheModalLoopAndSecondEndsTheProgram)
{
    int closes = 0;
    // A thread timer closes the window from inside each loop.
    static TForm1* target;
    static int* counter;
    target = form.get();
    counter = &closes;
    const UINT_PTR closer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
        if (IsWindowVisible(target->Handle()) && !target->HandlerRunning()) {
            ++*counter;
            PostMessageA(target->Handle(), WM_CLOSE, 0, 0);
        }
    });
    form->FormCreate(form.get());
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(IsWindowVisible(form->Handle())) << "hidden when the modal loop ends";
    EXPECT_EQ(imageCount, 8470) << "FormCreate read Memo1";
    form->RunMainLoop();
    EXPECT_EQ(closes, 2);
    KillTimer(nullptr, closer);
}

// ---- the stand-in question -------------------------------------------------

TConnectedDeviceFacts RealUsbDevice()
{
    return TConnectedDeviceFacts{TDeviceRoute::USB, false, false};
}

class TScriptedQuestionForm final : public TForm1 {
public:
    bool AskStandInConsent() override
    {
        ++asked;
        return answer;
    }
    bool answer = false;
    int asked = 0;
};

// Before the stand-in goes to a device that is not the simulated one: asked,
// "No" starts nothing, "Yes" starts the upgrade and holds for the window.
TEST_F(Win32Window, StandInQuestionGuardsARealDevice)
{
    if (!EMBEDDED_IMAGE_IS_STAND_IN) {
        GTEST_SKIP() << "this build carries the device's firmware: nothing is asked";
    }
    form.reset();
    TScriptedQuestionForm scripted;
    InstallConnectedDeviceProbe(&RealUsbDevice);
    scripted.Button2Click(nullptr);
    EXPECT_EQ(scripted.asked, 1);
    EXPECT_FALSE(scripted.Timer1.enabled) << "\"No\" started the upgrade";
    EXPECT_FALSE(Shown(scripted.Label1.hwnd));
    // Button1's program-memory pass writes the image as well.
    scripted.Button1Click(nullptr);
    EXPECT_EQ(scripted.asked, 2);
    EXPECT_EQ(scripted.ProgressPosition(), 0) << "\"No\" ran the pass";

    scripted.answer = true;
    scripted.Button2Click(nullptr);
    EXPECT_EQ(scripted.asked, 3);
    EXPECT_TRUE(scripted.Timer1.enabled) << "phase 0 leaves Timer1 to start phase 1";
    EXPECT_EQ(scripted.Label1.Caption(), TEXT_PROGRAMMING);
    EXPECT_TRUE(scripted.StandInConsentGiven());

    scripted.SetTimer1Enabled(false);
    scripted.answer = false;
    scripted.Button2Click(nullptr);
    EXPECT_EQ(scripted.asked, 3) << "a \"Yes\" holds for the window's life";
    EXPECT_TRUE(scripted.Timer1.enabled);
    scripted.SetTimer1Enabled(false);
}

// The real question box: its text, and "No" as the default (Enter), which
// starts nothing.
TEST_F(Win32Window, StandInQuestionBoxDefaultsToNo)
{
    if (!EMBEDDED_IMAGE_IS_STAND_IN) {
        GTEST_SKIP() << "this build carries the device's firmware: nothing is asked";
    }
    InstallConnectedDeviceProbe(&RealUsbDevice);
    ShowWindow(form->Handle(), SW_SHOW);
    static std::string said;
    static int defaultButton;
    static int boxes;
    said.clear();
    defaultButton = 0;
    boxes = 0;
    // Answers the box from inside its own loop with its default button.
    const UINT_PTR answerer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
        HWND box = FindWindowA("#32770", "Korvat Firmware 1V03");
        if (box != nullptr && boxes == 0) {
            char text[1024] = "";
            GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // the box's message
            said = text;
            // The default button: the one drawn as such, which Enter presses.
            for (const int id : {IDYES, IDNO}) {
                const HWND button = GetDlgItem(box, id);
                if (button != nullptr && (GetWindowLongA(button, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON) {
                    defaultButton = id;
                }
            }
            ++boxes;
            PostMessageA(box, WM_COMMAND, static_cast<WPARAM>(defaultButton), 0);
        }
    });
    PostMessageA(form->Handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(form->Button2), BN_CLICKED),
                 reinterpret_cast<LPARAM>(form->Button2));
    EXPECT_TRUE(PumpUntil([] { return boxes == 1; })) << "no question was asked";
    EXPECT_TRUE(PumpUntil([&] { return !form->HandlerRunning(); }));
    KillTimer(nullptr, answerer);
    EXPECT_EQ(said, STAND_IN_QUESTION);
    EXPECT_EQ(defaultButton, IDNO);
    EXPECT_FALSE(form->Timer1.enabled) << "the default answer started the upgrade";
    EXPECT_FALSE(form->StandInConsentGiven());
}

// ---- the waits' message pump ------------------------------------------------

// A window that records the messages dispatched to it, without acting on
// them (a click on its frame must not start a real move loop here).
std::vector<UINT>* recorded = nullptr;
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (recorded != nullptr && (message >= WM_APP || message == WM_TIMER || IsUserInput(message))) {
        recorded->push_back(message);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

struct TPumpCase {
    TInputPolicy policy;
    std::vector<UINT> dispatched;  // in the order they were posted
    std::vector<UINT> leftQueued;
};

// What one pump does with a click and a key on the client area, a wheel
// turn, a press and a move on the frame, a posted message and a tick.
TEST(Win32MessagePump, ClientInputIsHeldOrDroppedFrameInputMovesTheWindowTicksWait)
{
    const TPumpCase cases[] = {
        // An upgrade's waits: the client's input is gone, the frame's is
        // handled (the title bar drags the window), the tick waits.
        {TInputPolicy::DROP, {WM_NCLBUTTONDOWN, WM_NCMOUSEMOVE, WM_APP + 7}, {WM_TIMER}},
        // Other handlers' waits: all input waits for the handler to return.
        {TInputPolicy::HOLD,
         {WM_APP + 7},
         {WM_LBUTTONDOWN, WM_KEYDOWN, WM_MOUSEWHEEL, WM_NCLBUTTONDOWN, WM_NCMOUSEMOVE, WM_TIMER}},
    };
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "KorvatPumpRecorder";
    RegisterClassA(&windowClass);
    const HWND window = CreateWindowExA(0, windowClass.lpszClassName, "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                        nullptr, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    for (const TPumpCase& c : cases) {
        SCOPED_TRACE(c.policy == TInputPolicy::DROP ? "DROP" : "HOLD");
        std::vector<UINT> seen;
        recorded = &seen;
        for (const UINT message : {static_cast<UINT>(WM_LBUTTONDOWN), static_cast<UINT>(WM_KEYDOWN),
                                   static_cast<UINT>(WM_MOUSEWHEEL), static_cast<UINT>(WM_NCLBUTTONDOWN),
                                   static_cast<UINT>(WM_NCMOUSEMOVE), static_cast<UINT>(WM_APP + 7),
                                   static_cast<UINT>(WM_TIMER)}) {
            // HTNOWHERE: the frame's press reaches the window, nothing drags.
            PostMessageA(window, message, message == WM_NCLBUTTONDOWN ? HTNOWHERE : 0, 0);
        }
        TMessagePumpClock::PumpPending(c.policy);
        EXPECT_EQ(seen, c.dispatched);
        std::vector<UINT> left;
        MSG msg;
        while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) {
            left.push_back(msg.message);
        }
        std::sort(left.begin(), left.end());
        std::vector<UINT> expected = c.leftQueued;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
    }
    recorded = nullptr;
    DestroyWindow(window);
    UnregisterClassA(windowClass.lpszClassName, windowClass.hInstance);
}

// A question box's own loop delivers two of Timer1's ticks while the
// click's handler runs: neither runs inside it; one runs after it returns.
// ContinueUpgrade's first act is to disable Timer1, which counts the ticks.
class TTicksInsideTheQuestion final : public TForm1 {
public:
    bool AskStandInConsent() override
    {
        TForm1::SetTimer1Enabled(true);
        SendMessageA(Handle(), WM_TIMER, Timer1.id, 0);
        SendMessageA(Handle(), WM_TIMER, Timer1.id, 0);
        ticksInsideTheBox = ticksRun;
        asked = true;
        return false;
    }
    void SetTimer1Enabled(bool enabled) override
    {
        if (!enabled && Timer1.enabled) {
            ++ticksRun;
        }
        TForm1::SetTimer1Enabled(enabled);
    }
    bool asked = false;
    int ticksInsideTheBox = -1;
    int ticksRun = 0;
};

TEST_F(Win32Window, ATickInsideANestedMessageBoxWaitsForTheHandler)
{
    if (!EMBEDDED_IMAGE_IS_STAND_IN) {
        GTEST_SKIP() << "this build carries the device's firmware: nothing is asked";
    }
    form.reset();
    TTicksInsideTheQuestion ticking;
    InstallConnectedDeviceProbe(&RealUsbDevice);
    PostMessageA(ticking.Handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(ticking.Button2), BN_CLICKED),
                 reinterpret_cast<LPARAM>(ticking.Button2));
    EXPECT_TRUE(PumpUntil([&] { return ticking.asked && ticking.ticksRun > 0; }, 5000));
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(ticking.ticksInsideTheBox, 0) << "a tick ran inside the handler";
    EXPECT_EQ(ticking.ticksRun, 1) << "the held ticks run once, after the handler";
    ticking.SetTimer1Enabled(false);
}

// ---- a whole upgrade, on the real clock, as a user sees it ---------------

// Presses the left button on the title bar of a window at `frame`, moves the
// pointer by (dx, dy) and lets go, as a user drags it.
void DragTitleBar(const RECT& frame, int dx, int dy)
{
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    const auto input = [&](int x, int y, DWORD flags) {
        INPUT in{};
        in.type = INPUT_MOUSE;
        in.mi.dx = x * 65535 / (screenWidth - 1);
        in.mi.dy = y * 65535 / (screenHeight - 1);
        in.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        SendInput(1, &in, sizeof in);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    };
    const int x = frame.left + (frame.right - frame.left) / 3;
    const int y = frame.top + GetSystemMetrics(SM_CYFIXEDFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
    input(x, y, 0);
    input(x, y, MOUSEEVENTF_LEFTDOWN);
    for (int step = 1; step <= 4; ++step) {
        input(x + dx * step / 4, y + dy * step / 4, 0);
    }
    input(x + dx, y + dy, MOUSEEVENTF_LEFTUP);
}

// Waits on the window's pump clock; once the bar passes half way it takes
// the mid-upgrade screenshot and plays a user who clicks "Upgrade software"
// again, presses a key and closes the window, all of which must come to
// nothing, and who drags the window by its title bar, which must move it.
class TMidUpgradeClock final : public TClock {
public:
    explicit TMidUpgradeClock(TClock& inner) : inner_(inner) {}
    std::uint64_t NowMicros() override { return inner_.NowMicros(); }
    void SleepMicros(std::uint64_t micros) override
    {
        if (!done && Form1 != nullptr && Form1->ProgressPosition() >= PROGRESS_MAX / 2) {
            done = true;
            SaveShot(Form1->Handle(), "3-mid-upgrade");
            const HWND button = Form1->Button2;
            PostMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
            PostMessageA(button, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
            PostMessageA(button, WM_KEYDOWN, VK_SPACE, 0);
            PostMessageA(button, WM_KEYUP, VK_SPACE, 0);
            PostMessageA(Form1->Handle(), WM_CLOSE, 0, 0);
            labelDuringRun = Form1->Label1.Caption();
            // And drags the window by its title bar, with the system's own
            // input, from another thread: the move loop runs inside a wait.
            GetWindowRect(Form1->Handle(), &beforeMove);
            mover = std::thread([this] { DragTitleBar(beforeMove, MOVE_X, MOVE_Y); });
        }
        inner_.SleepMicros(micros);
    }
    ~TMidUpgradeClock()
    {
        if (mover.joinable()) {
            mover.join();
        }
    }
    static constexpr int MOVE_X = 40;
    static constexpr int MOVE_Y = 30;
    bool done = false;
    std::string labelDuringRun;
    RECT beforeMove{};
    std::thread mover;

private:
    TClock& inner_;
};

// Asks the window, from another thread, to answer an empty message every
// 100 ms, as the shell does to tell a hung window: one that has not taken its
// messages for 5 s is shown as "not responding".
class THangProbe {
public:
    static constexpr UINT NOT_RESPONDING_MS = 5000;

    explicit THangProbe(HWND window)
        : thread_([this, window] {
              while (!stop_) {
                  const DWORD asked = GetTickCount();
                  DWORD_PTR result = 0;
                  if (SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, NOT_RESPONDING_MS,
                                          &result) == 0) {
                      ++unanswered;
                  } else {
                      ++answered;
                  }
                  longestMs = std::max<DWORD>(longestMs, GetTickCount() - asked);
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          })
    {
    }
    ~THangProbe() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    std::atomic<int> answered{0};
    std::atomic<int> unanswered{0};
    std::atomic<DWORD> longestMs{0};

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(Win32WindowUpgrade, ConnectsAndUpgradesWhileTheWindowStaysAlive)
{
    TFreshCore fresh;
    SetFastLink(true);  // every wait ends once the device has answered
    TForm1 form;
    TMidUpgradeClock midUpgrade(CurrentClock());
    TScopedClock scopedClock(midUpgrade);

    enum { START, CONNECTED, UPGRADING, DONE, CLOSING } step = START;
    std::unique_ptr<THangProbe> hangProbe;
    static std::function<void()> drive;
    DWORD stepStarted = GetTickCount();
    drive = [&] {
        if (!form.InModalLoop() || !IsWindowVisible(form.Handle())) {
            return;
        }
        if (GetTickCount() - stepStarted > 240000) {
            ADD_FAILURE() << "stuck at step " << step;
            step = CLOSING;
            PostMessageA(form.Handle(), WM_CLOSE, 0, 0);
            return;
        }
        switch (step) {
        case START:
            SaveShot(form.Handle(), "1-start");
            EXPECT_FALSE(Shown(form.Button2));
            step = CONNECTED;
            stepStarted = GetTickCount();
            break;
        case CONNECTED:
            if (form.Label3.Caption() == "USB Connected" && Shown(form.Button2)) {
                EXPECT_EQ(LastConnectionOutcome(), TConnectionOutcome::CONNECTED);
                SaveShot(form.Handle(), "2-connected");
                // A click, as the button reports one.
                PostMessageA(form.Handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(form.Button2), BN_CLICKED),
                             reinterpret_cast<LPARAM>(form.Button2));
                hangProbe = std::make_unique<THangProbe>(form.Handle());
                step = UPGRADING;
                stepStarted = GetTickCount();
            }
            break;
        case UPGRADING:
            if (form.Label1.Caption() == TEXT_PROGRAMMING_DONE && !form.HandlerRunning()) {
                hangProbe->Stop();
                step = DONE;
                stepStarted = GetTickCount();
            }
            break;
        case DONE:
            // The click, key and close of the mid-upgrade user never arrive late.
            if (GetTickCount() - stepStarted > 1500) {
                SaveShot(form.Handle(), "4-after");
                EXPECT_EQ(form.Label1.Caption(), TEXT_PROGRAMMING_DONE);
                EXPECT_EQ(form.Label1.color, RGB(0, 0, 255));
                EXPECT_EQ(form.ProgressPosition(), PROGRESS_MAX);
                step = CLOSING;
                PostMessageA(form.Handle(), WM_CLOSE, 0, 0);
            }
            break;
        case CLOSING:
            break;
        }
    };
    const UINT_PTR driver = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) { drive(); });
    form.FormCreate(&form);
    KillTimer(nullptr, driver);

    EXPECT_EQ(step, CLOSING);
    EXPECT_TRUE(midUpgrade.done) << "the upgrade waited on the window's clock";
    ASSERT_NE(hangProbe, nullptr);
    hangProbe->Stop();
    // Never "not responding" while the upgrade ran.
    EXPECT_GT(hangProbe->answered.load(), 10);
    EXPECT_EQ(hangProbe->unanswered.load(), 0) << "the window took no messages for "
                                               << THangProbe::NOT_RESPONDING_MS << " ms";
    std::printf("longest answer to the shell's probe during the upgrade: %lu ms (%d probes)\n",
                static_cast<unsigned long>(hangProbe->longestMs.load()), hangProbe->answered.load());
    EXPECT_EQ(midUpgrade.labelDuringRun, TEXT_PROGRAMMING);
    // The title bar moved the window during the upgrade.
    if (midUpgrade.mover.joinable()) {
        midUpgrade.mover.join();
    }
    RECT afterMove{};
    GetWindowRect(form.Handle(), &afterMove);
    EXPECT_EQ(afterMove.left - midUpgrade.beforeMove.left, TMidUpgradeClock::MOVE_X);
    EXPECT_EQ(afterMove.top - midUpgrade.beforeMove.top, TMidUpgradeClock::MOVE_Y);
    EXPECT_EQ(LastProgrammingFailure().step, TFailureStep::NONE);
    EXPECT_FALSE(IsWindowVisible(form.Handle()));
}

}  // namespace
