// korvat-firmware.exe: the desktop window on Windows.

#include <windows.h>

#include "gui/win32/unit1.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // Every later library load (FTD2XX.dll, and what the system's DLLs load
    // for the window) searches only the program's folder and System32,
    // never the current folder or PATH.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    return RunApplication();
}
