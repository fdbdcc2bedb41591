#include "gui/win32/unit1.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/com_selection.h"
#include "app/form1_layout.h"
#include "app/form1_place.h"
#include "app/programming_sequence.h"
#include "app/stand_in_guard.h"
#include "app/window_events.h"
#include "app/window_link.h"
#include "gui/win32/message_pump_clock.h"
#include "gui/win32/resource.h"
#include "image/embedded_image.h"
#include "platform/clock.h"

TForm1* Form1 = nullptr;

namespace {

const char* const FORM_CLASS = "TForm1";
constexpr DWORD FORM_STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD FORM_EX_STYLE = WS_EX_CONTROLPARENT;

// Control identifiers, for WM_COMMAND.
enum : int {
    ID_COMBOBOX1 = 101,
    ID_MEMO1,
    ID_BUTTON14,
    ID_PROGRESSBAR1,
    ID_BUTTON2,
    ID_BUTTON1,
    ID_LABEL1,
    ID_LABEL2,
    ID_LABEL3,
};
enum : UINT_PTR { TIMER1_ID = 1, TIMER2_ID = 2 };
// Delivers a Timer2 tick that fell due before the window was first shown.
constexpr UINT WM_HELD_TIMER2 = WM_APP + 1;
// A tick held while a handler ran (wParam: the timer's id).
constexpr UINT WM_HELD_TICK = WM_APP + 2;

HFONT MakeFont(int pixels)
{
    // A negative height asks for the character height in pixels.
    return CreateFontA(-pixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, form1::FONT_FACE);
}

HWND MakeChild(HWND parent, const char* cls, const char* text, DWORD style, const form1::TPlace& place, int id,
               HFONT font)
{
    HWND child = CreateWindowExA(0, cls, text, WS_CHILD | style, place.left, place.top, place.width, place.height, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleA(nullptr), nullptr);
    SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return child;
}

std::string WindowText(HWND hwnd)
{
    const int length = GetWindowTextLengthA(hwnd);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int got = GetWindowTextA(hwnd, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return text;
}

// Repaints `rect` of the window and every control over it now: the sequence
// may not return to a loop for a long time.
void RepaintNow(HWND form, const RECT& rect)
{
    if (form != nullptr && IsWindowVisible(form)) {
        RedrawWindow(form, &rect, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    }
}

// The DPI of the monitor `window` is on: GetDpiForWindow where the system has
// it (Windows 10 1607 and later; looked up, so older systems still start the
// program), else the system's.
UINT DpiOf(HWND window)
{
    using TGetDpiForWindow = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<TGetDpiForWindow>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow != nullptr) {
        const UINT dpi = getDpiForWindow(window);
        if (dpi > 0) {
            return dpi;
        }
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// The frame around a client area at `dpi` (AdjustWindowRectExForDpi where
// the system has it: the frame's metrics follow the monitor's DPI).
void AddFrame(RECT* rect, UINT dpi)
{
    using TAdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi = reinterpret_cast<TAdjustForDpi>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "AdjustWindowRectExForDpi")));
    if (adjustForDpi == nullptr || adjustForDpi(rect, FORM_STYLE, FALSE, FORM_EX_STYLE, dpi) == 0) {
        AdjustWindowRectEx(rect, FORM_STYLE, FALSE, FORM_EX_STYLE);
    }
}

int Scale(int pixels, UINT dpi)
{
    return MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

form1::TPlace Scale(const form1::TPlace& place, UINT dpi)
{
    return {Scale(place.left, dpi), Scale(place.top, dpi), Scale(place.width, dpi), Scale(place.height, dpi)};
}

// A combo box's height is that of its edit field and its drop-down list.
form1::TPlace ComboBox1Place()
{
    form1::TPlace place = form1::COMBO_BOX1;
    place.height += form1::COMBO_VISIBLE_ITEMS * form1::COMBO_ITEM_HEIGHT + 2;
    return place;
}

RECT PlaceInParent(HWND child)
{
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

RECT Union(const RECT& a, const RECT& b)
{
    RECT r{};
    UnionRect(&r, &a, &b);
    return r;
}

bool RegisterFormClass(HICON icon)
{
    WNDCLASSEXA wc{};
    if (GetClassInfoExA(GetModuleHandleA(nullptr), FORM_CLASS, &wc)) {
        return true;
    }
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;  // replaced per window once it exists
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hIcon = icon;
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = FORM_CLASS;
    return RegisterClassExA(&wc) != 0;
}

}  // namespace

// ---- TTimer ----------------------------------------------------------------

void TTimer::SetEnabled(bool on)
{
    if (!on) {
        if (enabled) {
            KillTimer(owner, id);
        }
        enabled = false;
    } else if (!enabled) {
        SetTimer(owner, id, interval, nullptr);  // SetTimer on a running one would restart it
        enabled = true;
    }
}

// ---- TLabel ----------------------------------------------------------------

void TLabel::SetCaption(const std::string& caption)
{
    const RECT before = PlaceInParent(hwnd);
    SetWindowTextA(hwnd, caption.c_str());
    // Sized to its caption: the text's width and the font's line height.
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE extent{};
    GetTextExtentPoint32A(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    SetWindowPos(hwnd, nullptr, 0, 0, extent.cx, metrics.tmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RepaintNow(GetParent(hwnd), Union(before, PlaceInParent(hwnd)));
}

void TLabel::SetFontColor(COLORREF c)
{
    color = c;
    windowTextColor = false;
    RepaintNow(GetParent(hwnd), PlaceInParent(hwnd));
}

void TLabel::SetShown(bool visible)
{
    ShowWindow(hwnd, visible ? SW_SHOWNA : SW_HIDE);
    RepaintNow(GetParent(hwnd), PlaceInParent(hwnd));
}

std::string TLabel::Caption() const
{
    return WindowText(hwnd);
}

// ---- TForm1 ----------------------------------------------------------------

TForm1::TForm1()
{
    Form1 = this;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    icon_ = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_KORVAT));
    RegisterFormClass(icon_);

    // The client area is the window's size; the frame goes around it.
    RECT frame{0, 0, form1::CLIENT_WIDTH, form1::CLIENT_HEIGHT};
    AddFrame(&frame, USER_DEFAULT_SCREEN_DPI);
    hwnd_ = CreateWindowExA(FORM_EX_STYLE, FORM_CLASS, FORM1_CAPTION, FORM_STYLE, form1::LEFT, form1::TOP,
                            frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrA(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TForm1::WindowProc));
    if (icon_ != nullptr) {
        SendMessageA(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
        SendMessageA(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    }
    windowFont_ = MakeFont(form1::WINDOW_FONT_PIXELS);
    largeFont_ = MakeFont(form1::LARGE_FONT_PIXELS);
    SendMessageA(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(windowFont_), FALSE);
    BuildControls();
    // Built in the layout's pixels (96 DPI); a scaled monitor scales them.
    const UINT dpi = DpiOf(hwnd_);
    if (dpi != USER_DEFAULT_SCREEN_DPI) {
        ApplyDpi(dpi, nullptr);
    }
    PlaceOnWorkArea();

    previousWindowOps_ = WindowOps;
    WindowOps = this;
    pumpClock_ = std::make_unique<TMessagePumpClock>(CurrentClock());
    previousClock_ = InstallClock(pumpClock_.get());
    // Timer2's interval runs from creation; its ticks wait for a loop.
    Timer2.SetEnabled(true);
}

TForm1::~TForm1()
{
    Timer1.SetEnabled(false);
    Timer2.SetEnabled(false);
    if (&CurrentClock() == pumpClock_.get()) {
        InstallClock(previousClock_);
    }
    if (WindowOps == this) {
        WindowOps = previousWindowOps_;
    }
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
    DeleteObject(windowFont_);
    DeleteObject(largeFont_);
    if (Form1 == this) {
        Form1 = nullptr;
    }
}

void TForm1::BuildControls()
{
    // Created in tab order (a window's tab order is its children's order):
    // ComboBox1, Memo1, Button14, ProgressBar1, Button2, Button1.
    ComboBox1 = MakeChild(hwnd_, WC_COMBOBOXA, "", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL,
                          ComboBox1Place(), ID_COMBOBOX1, largeFont_);
    for (int i = 1; i <= form1::COM_PORTS; ++i) {
        const std::string item = "COM" + std::to_string(i);
        SendMessageA(ComboBox1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
    SendMessageA(ComboBox1, CB_SETITEMHEIGHT, 0, form1::COMBO_ITEM_HEIGHT);
    SendMessageA(ComboBox1, CB_SETMINVISIBLE, form1::COMBO_VISIBLE_ITEMS, 0);
    SendMessageA(ComboBox1, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    SetWindowTextA(ComboBox1, form1::COMBO_BOX1_TEXT);

    // Editable, wraps long lines, no scroll bars.
    Memo1 = MakeChild(hwnd_, WC_EDITA, "",
                      WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
                      form1::MEMO1, ID_MEMO1, windowFont_);
    SendMessageA(Memo1, EM_SETLIMITTEXT, 0, 0);
    std::string text;
    for (const std::string& line : EmbeddedFirmwareLines()) {
        if (!text.empty()) {
            text += "\r\n";
        }
        text += line;
    }
    SetWindowTextA(Memo1, text.c_str());

    Button14 = MakeChild(hwnd_, WC_BUTTONA, form1::BUTTON14_CAPTION, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                         form1::BUTTON14, ID_BUTTON14, windowFont_);

    ProgressBar1 = MakeChild(hwnd_, PROGRESS_CLASSA, "", WS_VISIBLE, form1::PROGRESS_BAR1, ID_PROGRESSBAR1,
                             windowFont_);
    SendMessageA(ProgressBar1, PBM_SETRANGE32, 0, PROGRESS_MAX);
    SendMessageA(ProgressBar1, PBM_SETPOS, 0, 0);

    Button2 = MakeChild(hwnd_, WC_BUTTONA, form1::BUTTON2_CAPTION, WS_TABSTOP | BS_PUSHBUTTON, form1::BUTTON2,
                        ID_BUTTON2, windowFont_);
    Button1 = MakeChild(hwnd_, WC_BUTTONA, form1::BUTTON1_CAPTION, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                        form1::BUTTON1, ID_BUTTON1, windowFont_);

    Timer1 = TTimer{hwnd_, TIMER1_ID, TIMER1_INTERVAL_MS, false};
    Timer2 = TTimer{hwnd_, TIMER2_ID, TIMER2_INTERVAL_MS, false};

    const DWORD labelStyle = SS_LEFT | SS_NOPREFIX;
    Label1.hwnd = MakeChild(hwnd_, WC_STATICA, "", labelStyle, form1::LABEL1, ID_LABEL1, largeFont_);
    Label1.font = largeFont_;
    Label1.SetFontColor(clRed);
    Label1.SetCaption(std::string(form1::LABEL1_LENGTH, form1::LABEL1_FILL));

    Label2.hwnd = MakeChild(hwnd_, WC_STATICA, "", labelStyle, form1::LABEL2, ID_LABEL2, largeFont_);
    Label2.font = largeFont_;
    Label2.SetFontColor(clRed);
    Label2.SetCaption(form1::LABEL2_CAPTION);

    Label3.hwnd = MakeChild(hwnd_, WC_STATICA, "", WS_VISIBLE | labelStyle, form1::LABEL3, ID_LABEL3, windowFont_);
    Label3.font = windowFont_;
    Label3.SetCaption(std::string(form1::LABEL3_LENGTH, ' '));
}

void TForm1::ApplyDpi(UINT dpi, const RECT* suggested)
{
    dpi_ = dpi;
    const HFONT oldWindowFont = windowFont_;
    const HFONT oldLargeFont = largeFont_;
    windowFont_ = MakeFont(Scale(form1::WINDOW_FONT_PIXELS, dpi));
    largeFont_ = MakeFont(Scale(form1::LARGE_FONT_PIXELS, dpi));
    SendMessageA(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(windowFont_), FALSE);

    const struct {
        HWND hwnd;
        form1::TPlace place;
        HFONT font;
    } controls[] = {
        {ComboBox1, ComboBox1Place(), largeFont_},        {Memo1, form1::MEMO1, windowFont_},
        {Button14, form1::BUTTON14, windowFont_},         {ProgressBar1, form1::PROGRESS_BAR1, windowFont_},
        {Button2, form1::BUTTON2, windowFont_},           {Button1, form1::BUTTON1, windowFont_},
    };
    for (const auto& control : controls) {
        const form1::TPlace place = Scale(control.place, dpi);
        SendMessageA(control.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(control.font), FALSE);
        SetWindowPos(control.hwnd, nullptr, place.left, place.top, place.width, place.height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SendMessageA(ComboBox1, CB_SETITEMHEIGHT, 0, Scale(form1::COMBO_ITEM_HEIGHT, dpi));

    const struct {
        TLabel* label;
        form1::TPlace place;
        HFONT font;
    } labels[] = {{&Label1, form1::LABEL1, largeFont_}, {&Label2, form1::LABEL2, largeFont_},
                  {&Label3, form1::LABEL3, windowFont_}};
    for (const auto& entry : labels) {
        entry.label->font = entry.font;
        SendMessageA(entry.label->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(entry.font), FALSE);
        SetWindowPos(entry.label->hwnd, nullptr, Scale(entry.place.left, dpi), Scale(entry.place.top, dpi), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        entry.label->SetCaption(entry.label->Caption());  // sized to its caption in the new font
    }

    RECT frame{0, 0, Scale(form1::CLIENT_WIDTH, dpi), Scale(form1::CLIENT_HEIGHT, dpi)};
    AddFrame(&frame, dpi);
    const int left = suggested != nullptr ? suggested->left : 0;
    const int top = suggested != nullptr ? suggested->top : 0;
    SetWindowPos(hwnd_, nullptr, left, top, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | (suggested != nullptr ? 0 : SWP_NOMOVE));
    // Where the frame's real metrics differ from the computed ones, the client
    // area still gets exactly the layout's size.
    RECT client{};
    GetClientRect(hwnd_, &client);
    const int wider = Scale(form1::CLIENT_WIDTH, dpi) - client.right;
    const int taller = Scale(form1::CLIENT_HEIGHT, dpi) - client.bottom;
    if (wider != 0 || taller != 0) {
        SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left + wider, frame.bottom - frame.top + taller,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    DeleteObject(oldWindowFont);
    DeleteObject(oldLargeFont);
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void TForm1::PlaceOnWorkArea()
{
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoA(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor) == 0) {
        return;  // no monitor to go by: the place it was made at
    }
    RECT outer{};
    GetWindowRect(hwnd_, &outer);
    RECT design{0, 0, form1::CLIENT_WIDTH, form1::CLIENT_HEIGHT};
    AddFrame(&design, USER_DEFAULT_SCREEN_DPI);
    const RECT& work = monitor.rcWork;
    const form1::TOrigin origin = form1::WindowOrigin(
        {work.left, work.top, work.right - work.left, work.bottom - work.top}, outer.right - outer.left,
        outer.bottom - outer.top, design.right - design.left, design.bottom - design.top);
    SetWindowPos(hwnd_, nullptr, origin.left, origin.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK TForm1::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (form == nullptr) {
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    return form->Handle(message, wParam, lParam);
}

LRESULT TForm1::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        OnCommand(wParam, lParam);
        return 0;
    case WM_TIMER:
        OnTimer(wParam);
        return 0;
    case WM_HELD_TIMER2:
        Dispatch([this] { Timer2Timer(&Timer2); });
        return 0;
    case WM_HELD_TICK:
        // Delivered as a tick, so a timer disabled meanwhile ticks no more.
        OnTimer(static_cast<UINT_PTR>(wParam));
        return 0;
    case WM_SHOWWINDOW:
        if (wParam && !everShown_) {
            everShown_ = true;
            if (timer2Held_) {
                timer2Held_ = false;
                PostMessageA(hwnd_, WM_HELD_TIMER2, 0, 0);
            }
        }
        break;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(windowFont_);
    case WM_DPICHANGED:
        ApplyDpi(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_CTLCOLORSTATIC: {
        const HWND control = reinterpret_cast<HWND>(lParam);
        for (const TLabel* label : {&Label1, &Label2, &Label3}) {
            if (label->hwnd == control) {
                HDC dc = reinterpret_cast<HDC>(wParam);
                SetTextColor(dc, label->windowTextColor ? GetSysColor(COLOR_WINDOWTEXT) : label->color);
                SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
            }
        }
        break;
    }
    case WM_CLOSE:
        // A run cannot be cancelled, so the window cannot go away under it.
        if (busy_ > 0) {
            return 0;
        }
        if (inModalLoop_) {
            modalEnded_ = true;  // the first close ends FormCreate's loop
        } else {
            PostQuitMessage(0);
        }
        ShowWindow(hwnd_, SW_HIDE);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(hwnd_, message, wParam, lParam);
}

void TForm1::OnCommand(WPARAM wParam, LPARAM)
{
    if (busy_ > 0) {
        return;  // nothing starts while a handler runs
    }
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    switch (id) {
    case ID_BUTTON14:
        if (code == BN_CLICKED) {
            Dispatch([this] { Button14Click(Button14); });
        }
        break;
    case ID_BUTTON2:
        if (code == BN_CLICKED) {
            Dispatch([this] { Button2Click(Button2); });
        }
        break;
    case ID_BUTTON1:
        if (code == BN_CLICKED) {
            Dispatch([this] { Button1Click(Button1); });
        }
        break;
    case ID_COMBOBOX1:
        // A choice from the list or an edit by the user; text set from code
        // sends neither.
        if (code == CBN_SELCHANGE || code == CBN_EDITCHANGE) {
            Dispatch([this] { ComboBox1Change(ComboBox1); });
        }
        break;
    default:
        break;
    }
}

void TForm1::OnTimer(UINT_PTR id)
{
    if (busy_ > 0) {
        // A nested loop (a message box, the file dialog, a move of the
        // window) delivered it: it waits until the handler returns.
        if (id == TIMER1_ID && Timer1.enabled) {
            timer1TickHeld_ = true;
        } else if (id == TIMER2_ID && Timer2.enabled) {
            timer2TickHeld_ = true;
        }
        return;
    }
    if (id == TIMER1_ID && Timer1.enabled) {
        Dispatch([this] { Timer1Timer(&Timer1); });
    } else if (id == TIMER2_ID && Timer2.enabled) {
        if (!everShown_) {
            timer2Held_ = true;  // delivered once the window is first shown
            return;
        }
        Dispatch([this] { Timer2Timer(&Timer2); });
    }
}

template <typename F>
void TForm1::Dispatch(F&& handler)
{
    std::string failure;
    bool failed = false;
    ++busy_;
    try {
        handler();
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    } catch (...) {
        failed = true;
        failure = "Unknown exception";
    }
    --busy_;
    if (busy_ == 0) {
        // Ticks held meanwhile go through the loop, after whatever was
        // queued before them; each timer ticks once however many fell due.
        const std::pair<bool*, UINT_PTR> held[] = {{&timer1TickHeld_, TIMER1_ID}, {&timer2TickHeld_, TIMER2_ID}};
        for (const auto& [tickHeld, id] : held) {
            if (*tickHeld) {
                *tickHeld = false;
                PostMessageA(hwnd_, WM_HELD_TICK, id, 0);
            }
        }
    }
    // Shown once the handler has ended, so the box's own loop delivers ticks
    // and clicks as the window's loop would.
    if (failed) {
        ShowException(failure.c_str());
    }
}

template <typename F>
void TForm1::RunUpgradeStep(F&& step)
{
    struct TPolicyBack {
        TMessagePumpClock& clock;
        TInputPolicy before;
        ~TPolicyBack()
        {
            // Input that came after the last wait is dropped like the rest.
            TMessagePumpClock::PumpPending(TInputPolicy::DROP);
            clock.SetInputPolicy(before);
        }
    } back{*pumpClock_, pumpClock_->SetInputPolicy(TInputPolicy::DROP)};
    const TWindowLinkRun link;
    step();
}

void TForm1::RunLoop(const bool& ended)
{
    MSG msg;
    while (!ended) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0) {
                PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that owns it
            }
            return;
        }
        if (!IsDialogMessageA(hwnd_, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

void TForm1::RunMainLoop()
{
    inMainLoop_ = true;
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    MSG msg;
    for (;;) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            break;
        }
        if (!IsDialogMessageA(hwnd_, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    inMainLoop_ = false;
}

// ---- handlers --------------------------------------------------------------

void TForm1::Button14Click(void*)
{
    AddImageFileFromDialog();
}

void TForm1::Button2Click(void*)
{
    // Asked before the run begins, so nothing has been sent when "No" ends it.
    if (!UpgradeMayStart(&standInConsent_, [this] { return AskStandInConsent(); })) {
        return;
    }
    RunUpgradeStep([this] { StartUpgrade(); });
}

void TForm1::Timer1Timer(void*)
{
    RunUpgradeStep([this] { ContinueUpgrade(); });
}

void TForm1::ComboBox1Change(void*)
{
    SelectComPort();
}

void TForm1::FormCreate(void*)
{
    // The image from Memo1 and the one CFTDI; the window is not shown yet,
    // and the modal loop needs it hidden before it begins.
    LoadImageAndUsbLibrary();
    ShowWindow(hwnd_, SW_HIDE);

    struct TLoopScope {
        bool& running;
        ~TLoopScope() { running = false; }
    } scope{inModalLoop_};
    inModalLoop_ = true;
    modalEnded_ = false;
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    // FormCreate is itself a handler; the loop inside it is not: clicks and
    // ticks are handled as in the main loop.
    const int outer = busy_;
    busy_ = 0;
    struct TBusyBack {
        int& busy;
        int value;
        ~TBusyBack() { busy = value; }
    } busyBack{busy_, outer};
    RunLoop(modalEnded_);
    ShowWindow(hwnd_, SW_HIDE);
}

void TForm1::Button1Click(void*)
{
    // The pass alone writes the image too.
    if (!UpgradeMayStart(&standInConsent_, [this] { return AskStandInConsent(); })) {
        return;
    }
    RunUpgradeStep([this] { RunProgramMemoryPassAlone(); });
}

void TForm1::Timer2Timer(void*)
{
    DetectionTick();
}

// ---- TWindowOperations -----------------------------------------------------

void TForm1::ShowLabel1(bool visible)
{
    Label1.SetShown(visible);
}

void TForm1::SetLabel1Color(TColor color)
{
    Label1.SetFontColor(static_cast<COLORREF>(color));  // both 0x00BBGGRR
}

void TForm1::SetLabel1Text(const std::string& text)
{
    Label1.SetCaption(text);
}

void TForm1::ShowLabel2(bool visible)
{
    Label2.SetShown(visible);
}

void TForm1::SetLabel3Text(const std::string& text)
{
    Label3.SetCaption(text);
}

void TForm1::ShowButton2(bool visible)
{
    ShowWindow(Button2, visible ? SW_SHOWNA : SW_HIDE);
    RepaintNow(hwnd_, PlaceInParent(Button2));
}

int TForm1::ProgressPosition() const
{
    return static_cast<int>(SendMessageA(ProgressBar1, PBM_GETPOS, 0, 0));
}

void TForm1::SetProgressPosition(int position)
{
    SendMessageA(ProgressBar1, PBM_SETPOS, static_cast<WPARAM>(std::clamp(position, 0, PROGRESS_MAX)), 0);
    if (IsWindowVisible(ProgressBar1)) {
        UpdateWindow(ProgressBar1);
    }
}

void TForm1::SetTimer1Enabled(bool enabled)
{
    Timer1.SetEnabled(enabled);
}

int TForm1::ComboBox1ItemIndex() const
{
    const int index = static_cast<int>(SendMessageA(ComboBox1, CB_GETCURSEL, 0, 0));
    // Text typed over the selection selects nothing.
    if (index >= 0 && WindowText(ComboBox1) != ComboBox1ItemText(index)) {
        return -1;
    }
    return index < 0 ? -1 : index;
}

std::string TForm1::ComboBox1ItemText(int index) const
{
    const LRESULT length = SendMessageA(ComboBox1, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (index < 0 || length == CB_ERR) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    SendMessageA(ComboBox1, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::vector<std::string> TForm1::Memo1Lines() const
{
    std::vector<std::string> lines;
    const std::string text = WindowText(Memo1);
    if (text.empty()) {
        return lines;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

bool TForm1::RunOpenDialog1(std::string* path)
{
    // No filter, no title, no initial folder. The current folder is left as
    // it was: nothing of the program is looked up there, and nothing should be.
    char file[MAX_PATH * 4] = "";
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = hwnd_;
    dialog.lpstrFile = file;
    dialog.nMaxFile = sizeof file;
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameA(&dialog)) {
        return false;
    }
    *path = file;
    return true;
}

// ---- program entry ---------------------------------------------------------

bool TForm1::AskStandInConsent()
{
    return MessageBoxA(hwnd_, STAND_IN_QUESTION, FORM1_CAPTION, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

void ShowException(const char* message)
{
    HWND owner = (Form1 != nullptr && IsWindowVisible(Form1->Handle())) ? Form1->Handle() : nullptr;
    MessageBoxA(owner, message, FORM1_CAPTION, MB_OK | MB_ICONERROR);
}

int RunApplication()
{
    TForm1* form = nullptr;
    try {
        form = new TForm1;
        // FormCreate runs as the window's creation handler: what escapes it
        // is shown, and the window comes up in the main loop all the same.
        try {
            form->FormCreate(form);
        } catch (const std::exception& e) {
            ShowException(e.what());
        } catch (...) {
            ShowException("Unknown exception");
        }
        form->RunMainLoop();
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("Unknown exception");
    }
    delete form;
    return 0;
}
