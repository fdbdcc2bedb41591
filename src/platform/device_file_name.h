#pragma once
// The names Windows keeps for its devices in every folder: a file called
// "aux.sqlite" or "C:\logs\com1.txt" is the device AUX or COM1, whatever
// the folder and extension, so a log written there hangs, waits for the
// keyboard or vanishes. Linux has no such names; the check is the same text
// rule on both, and the front end asks it where the system has them.

#include <string>
#include <string_view>

// The device `path`'s last part names on Windows ("CON", "PRN", "AUX",
// "NUL", "COM1".."COM9", "LPT1".."LPT9", "CONIN$", "CONOUT$", and COM and
// LPT with a superscript 1, 2 or 3), in capitals: the part before its first
// dot or colon, trailing spaces dropped, in any case. Empty when it names a
// file. Pure text: asks no filesystem.
std::string WindowsDeviceName(std::string_view path);
