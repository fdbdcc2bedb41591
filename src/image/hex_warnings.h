#pragma once
// What the readers let through without a word, for `korvat-flash info`:
// records whose checksum is wrong (the readers never read it) and the last
// byte of an odd-length data record (the readers store bytes in pairs). The
// lines are taken as the readers take them: the line after an
// extended-linear-address record is data whatever its type, and a line's
// first character is not examined.

#include <cstdint>
#include <string>
#include <vector>

enum class THexWarningKind {
    BAD_CHECKSUM,   // expected is the checksum the record's bytes need, found what it holds
    ODD_LENGTH,     // the record's last data byte (at address, value) is never stored
};

struct THexWarning {
    THexWarningKind kind = THexWarningKind::BAD_CHECKSUM;
    std::int32_t line = 0;          // 1-based line number
    std::uint32_t address = 0;      // ODD_LENGTH: the dropped byte's address
    std::uint8_t value = 0;         // ODD_LENGTH: its value
    std::uint8_t expected = 0;      // BAD_CHECKSUM
    std::uint8_t found = 0;         // BAD_CHECKSUM
};

// Checks HEX text lines (line ends may be left on), first to last, up to the
// end record, for the two faults above. Lines that are not complete records
// (too short, odd number of digits, not hexadecimal, a length that does not
// match) are not judged. Changes nothing.
std::vector<THexWarning> CheckHexLines(const std::vector<std::string>& lines);
