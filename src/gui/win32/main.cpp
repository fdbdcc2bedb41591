// korvat-firmware.exe: the desktop window on Windows.

#include <windows.h>

#include "gui/win32/unit1.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return RunApplication();
}
