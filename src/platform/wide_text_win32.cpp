// UTF-8 and UTF-16 for the Windows calls (platform/wide_text.h).

#include "platform/wide_text.h"

#include <windows.h>

std::string Utf8OfWide(const wchar_t* text, int length)
{
    // The first call only measures; the second fills the string. A failed measurement gives 0, so
    // the string stays empty and the second call writes nothing.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

std::wstring WideOfUtf8(const std::string& text)
{
    // The explicit byte count keeps a terminating zero out of the result. Empty text makes the
    // call return 0, which yields an empty string.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}
