#pragma once
// The system's last-error value, the stand-in for Win32 GetLastError (named
// apart from it so both can live in one Windows program): all
// the byte link asks is whether a failed FT_Write was only "I/O pending".
//
// On Linux the last error is errno, and a library that reports a write still
// in progress leaves errno at EINPROGRESS, which reads as ERROR_IO_PENDING.
// Callers clear it (ClearLastSystemError) right before the call they will ask
// about, so a stale value from an earlier call can never turn a failed
// write into a done one.

#include <cstdint>

inline constexpr std::uint32_t ERROR_SUCCESS_CODE = 0;
inline constexpr std::uint32_t ERROR_IO_PENDING = 997;

// The last error of the calling thread: ERROR_IO_PENDING for EINPROGRESS,
// otherwise the errno value itself (0 when none). Changes nothing.
std::uint32_t LastSystemError();
// Sets the last error to none.
void ClearLastSystemError();
