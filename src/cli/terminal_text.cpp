/*
 * Copies the text in one pass over its bytes, replacing control bytes with a four-character hex
 * escape.
 */
#include "cli/terminal_text.h"

#include <cstdio>

std::string TerminalText(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    const auto escape = [&shown](unsigned char byte) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A plain char may be signed: bytes from 0x80 up would then be negative, pass the test
        // below 0x20 and be escaped, spoiling UTF-8 text.
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F) {
            escape(byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // U+0080..U+009F in UTF-8: the 8-bit controls, CSI among them.
            escape(byte);
            escape(next);
            ++i;
        } else {
            shown += text[i];
        }
    }
    return shown;
}
