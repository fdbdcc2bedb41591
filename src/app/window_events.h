#pragma once
// What the window's events do in the core: the handlers' bodies that both
// windows (Qt, Win32) call, so that the toolkit files hold no sequence or
// route logic of their own. Each is one call of a handler; the window
// supplies the toolkit's part (hiding, the modal loop, the run's input rules).
// The header names no link or D2XX type, so the Win32 window can include it
// beside <windows.h>.

#include <string>
#include <vector>

// FormCreate's core steps: fills the image table from WindowOps's Memo1
// lines (the result is not examined) and loads the D2XX library once.
void LoadImageAndUsbLibrary();

// Timer2Timer: one detection tick (DetectDevice: D2XX, else the serial
// route). The window has no room for why a found port will not open, so the
// serial route's notice (TakeSerialRouteNotice), given once per new failure,
// goes to standard error after WINDOW_NOTICE_PREFIX, for a user who started
// the window from a terminal. Blocks for as long as the detection's waits.
void DetectionTick();
inline constexpr const char* WINDOW_NOTICE_PREFIX = "korvat-firmware: ";

// Button14Click: runs OpenDialog1 through WindowOps and, when a file was
// chosen, appends its records to the image table (LoadImageFile). A file the
// load refuses (a record no request can address among the reasons) leaves
// the table as it was, and its "FILE:LINE: reason" goes to standard error
// after WINDOW_NOTICE_PREFIX. When the build trusts keys (BuiltInTrustedKeys,
// image/signed_image.h), the file is taken only with a good signature in
// FILE.minisig; a refused one leaves the table as it was, and why
// ("FILE: reason") goes the same way.
void AddImageFileFromDialog();
// The same with `trustedKeys` (key texts or files, as TrustedKeys takes
// them) trusted besides the built-in ones.
void AddImageFileFromDialog(const std::vector<std::string>& trustedKeys);
