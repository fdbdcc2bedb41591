#pragma once
// A strict reader of an Intel HEX file, for callers that must not program a
// damaged or surprising image (korvat-flash's --hex). It accepts only what
// the lenient file loader (image/image_file.h) would read to the same table,
// and what that table says is what the file says; the table itself is filled
// by the shared record rules (image/hex_record.h), so both readers store the
// same entries, line numbers included.
//
// A file is refused, with its physical line (lines end at LF or CR LF,
// however long they are) and a reason, for:
// - a line that is empty or does not begin with ':' (before the end record);
// - a line longer than 398 characters (the lenient loader reads such a line
//   in pieces and fails on the second one);
// - a character in a record that is not a hexadecimal digit;
// - a record whose length field does not match the characters on its line;
// - a wrong record checksum (the expected and the found value);
// - a record type other than 00, 01 and 04;
// - an extended-address record that does not hold 2 bytes, or that is not
//   followed directly by a data record (type 00);
// - a data record whose bytes lie past LAST_IMAGE_ADDRESS (their write
//   would name another address);
// - a data record of odd length, or one whose full address is 0x30000: the
//   record rules would silently drop its last byte, or all of it;
// - a missing end record (a file cut short), or text after it (empty lines
//   after the end record are allowed);
// - a file that stores no data at all, or that fills the image table.

#include "image/image_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One thing wrong with a file: its physical line (0 when the whole file is
// meant) and why.
struct THexFinding {
    std::int32_t line = 0;
    std::string reason;
};

// Loads the file strictly. Done after appending to ImageTable exactly what
// LoadImageFile would append from the same file. A problem when the file
// cannot be opened or read, or breaks a rule above: the reason as its what,
// the physical line as its line; the table is then as it was before the
// call (imageCount restored; entries past it may have been written, which
// the table's rules allow).
TDone LoadStrictHexFile(const std::string& path);
// The same for a file's bytes read already (the open and read errors aside).
TDone LoadStrictHexBytes(std::string_view bytes);

// Checks the whole file against the rules above without touching the table
// and returns what it finds, in line order, at most `maxFindings` (a file
// that cannot be opened gives one finding at line 0). After a finding the
// check goes on with the next line, so one damaged record does not hide the
// next. For showing what a lenient load let through.
std::vector<THexFinding> CheckHexFile(const std::string& path, std::size_t maxFindings);
std::vector<THexFinding> CheckHexBytes(std::string_view bytes, std::size_t maxFindings);
