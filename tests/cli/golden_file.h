#pragma once
// Compares what a program wrote with a golden file in tests/cli/golden,
// byte for byte (line ends included). On a difference it shows the first
// lines that differ, each byte that is not printable ASCII written as \xNN,
// \r or \n, so a changed escape or line end can be seen.
// KORVAT_UPDATE_GOLDEN=1 writes the output as the new golden file instead
// (read the diff before committing it: the goldens are what scripts read).

#include "support/file_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef KORVAT_GOLDEN_DIR
#error "KORVAT_GOLDEN_DIR must name tests/cli/golden"
#endif

namespace golden {

// `line` with every byte outside printable ASCII made visible.
inline std::string Visible(const std::string& line)
{
    std::string shown;
    for (const char c : line) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\\') {
            shown += "\\\\";
        } else if (byte < 0x20 || byte > 0x7E) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        } else {
            shown += c;
        }
    }
    return shown;
}

// The lines of `text`, each with its line end.
inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, next - at));
        at = next;
    }
    return lines;
}

inline std::string Diff(const std::string& expected, const std::string& actual)
{
    const std::vector<std::string> want = Lines(expected);
    const std::vector<std::string> got = Lines(actual);
    std::size_t first = 0;
    while (first < want.size() && first < got.size() && want[first] == got[first]) {
        ++first;
    }
    std::ostringstream diff;
    diff << "first difference on line " << first + 1 << " (expected " << want.size()
         << " lines, got " << got.size() << ")\n";
    constexpr std::size_t SHOWN = 3;
    for (std::size_t i = first; i < first + SHOWN && (i < want.size() || i < got.size()); ++i) {
        diff << "  line " << i + 1 << "\n";
        diff << "    - " << (i < want.size() ? Visible(want[i]) : "(none)") << "\n";
        diff << "    + " << (i < got.size() ? Visible(got[i]) : "(none)") << "\n";
    }
    return diff.str();
}

}  // namespace golden

// Expects `actual` to be the golden file `name`'s bytes.
inline void ExpectGolden(const std::string& name, const std::string& actual)
{
    const std::string path = std::string(KORVAT_GOLDEN_DIR) + "/" + name;
    const char* update = std::getenv("KORVAT_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream exists(path, std::ios::binary);
    ASSERT_TRUE(exists.good()) << path << ": no golden file (KORVAT_UPDATE_GOLDEN=1 writes it)";
    const std::string expected = FileText(path);
    EXPECT_TRUE(expected == actual) << name << " differs from its golden file " << path << "\n"
                                    << golden::Diff(expected, actual);
}
