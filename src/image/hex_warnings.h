#pragma once
// What the readers let through without a word, for `korvat-flash info`:
// records whose checksum is wrong (the readers never read it) and the last
// byte of an odd-length data record (the readers store bytes in pairs); and
// the records they refuse a file for because no request could name their
// addresses, so that every one of them can be shown. The lines are taken as
// the readers take them: the line after an extended-linear-address record is
// data whatever its type, and a line's first character is not examined.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class THexWarningKind {
    BAD_CHECKSUM,   // expected is the checksum the record's bytes need, found what it holds
    ODD_LENGTH,     // the record's last data byte (at address, value) is never stored
    // The `count` bytes the record would store from `address` reach past
    // LAST_IMAGE_ADDRESS (image/hex_record.h): the readers refuse the file.
    BEYOND_REQUEST_ADDRESSES,
};

struct THexWarning {
    THexWarningKind kind = THexWarningKind::BAD_CHECKSUM;
    std::int32_t line = 0;          // 1-based line number
    std::uint32_t address = 0;      // ODD_LENGTH: the dropped byte's address; BEYOND_...: the first's
    std::uint32_t count = 0;        // BEYOND_REQUEST_ADDRESSES
    std::uint8_t value = 0;         // ODD_LENGTH: its value
    std::uint8_t expected = 0;      // BAD_CHECKSUM
    std::uint8_t found = 0;         // BAD_CHECKSUM
};

// A HEX file's text cut into its physical lines (LF or CR LF), without their
// line ends.
std::vector<std::string> HexTextLines(std::string_view text);

// Checks HEX text lines (line ends may be left on), first to last, up to the
// end record, for the three faults above. Lines that are not complete records
// (too short, odd number of digits, not hexadecimal, a length that does not
// match) are not judged. Changes nothing.
std::vector<THexWarning> CheckHexLines(const std::vector<std::string>& lines);
