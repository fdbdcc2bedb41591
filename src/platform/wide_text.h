#pragma once
// Windows only: its calls take UTF-16 ("wide") text, ours is UTF-8. Defined
// in wide_text_win32.cpp; Linux has no use for them.

#include <string>

// `length` UTF-16 units at `text` as UTF-8; empty when the system cannot convert them.
std::string Utf8OfWide(const wchar_t* text, int length);
// `text` (UTF-8) as UTF-16.
std::wstring WideOfUtf8(const std::string& text);
