/*
 * Passes straight through to the calling thread's Win32 last-error value, untranslated.
 */
#include "platform/last_error.h"

#include <windows.h>

std::uint32_t LastSystemError()
{
    return static_cast<std::uint32_t>(::GetLastError());
}

void ClearLastSystemError()
{
    ::SetLastError(0);
}
