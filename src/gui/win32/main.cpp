// korvat-firmware.exe: the desktop window on Windows.

#include <windows.h>

#include "app/session_capture.h"
#include "gui/win32/unit1.h"

#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // Every later library load (FTD2XX.dll, and what the system's DLLs load
    // for the window) searches only the program's folder and System32,
    // never the current folder or PATH.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    // KORVAT_CAPTURE=FILE records the window's session for a report
    // (docs/real-device.md); the file ends when the window does. A file
    // that cannot be written leaves the window as it is: there is no
    // console to say so on.
    std::string problem;
    const auto capture = CaptureFromEnvironment(
        std::string("korvat-firmware ") + KORVAT_VERSION + " (Korvat Firmware 1V03)", &problem);
    return RunApplication();
}
