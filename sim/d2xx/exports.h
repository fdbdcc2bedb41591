#pragma once
// Marks a function as one of the library's entry points; everything else
// stays hidden (exports.map keeps only FT_* and KorvatSim*; on Windows,
// FTD2XX.def lists them).
#if defined(_WIN32)
#define KORVAT_SIM_EXPORT extern "C"
// kernel32's last error, which a Windows host asks after a failed FT_Write.
extern "C" __declspec(dllimport) void SetLastError(unsigned long error);
#else
#define KORVAT_SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif
