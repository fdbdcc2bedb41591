#include "platform/device_file_name.h"

namespace {

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The names that stand alone, and the prefixes that a digit 1 to 9 or a
// superscript 1, 2 or 3 follows.
constexpr std::string_view ALONE[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
constexpr std::string_view NUMBERED[] = {"COM", "LPT"};
// Superscript one, two and three in UTF-8.
constexpr std::string_view SUPERSCRIPTS[] = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};

}  // namespace

std::string WindowsDeviceName(std::string_view path)
{
    const std::size_t slash = path.find_last_of("/\\");
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "C:aux.txt" is aux.txt in drive C's current folder.
    if (slash == std::string_view::npos && last.size() >= 2 && last[1] == ':') {
        last.remove_prefix(2);
    }
    last = last.substr(0, last.find_first_of(".:"));
    while (!last.empty() && last.back() == ' ') {
        last.remove_suffix(1);
    }
    std::string name;
    for (const char c : last) {
        name += Upper(c);
    }
    for (const std::string_view alone : ALONE) {
        if (name == alone) {
            return name;
        }
    }
    for (const std::string_view prefix : NUMBERED) {
        if (name.size() < 4 || name.compare(0, 3, prefix) != 0) {
            continue;
        }
        const std::string_view rest = std::string_view(name).substr(3);
        if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') {
            return name;
        }
        for (const std::string_view superscript : SUPERSCRIPTS) {
            if (rest == superscript) {
                return name;
            }
        }
    }
    return "";
}
