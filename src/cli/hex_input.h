#pragma once
// How korvat-flash reads one --hex file into the image table: strictly by
// default (a damaged or surprising record refuses the file), or, with
// --lenient-hex, exactly as the window's "open" button does, with what the
// strict rules would have refused shown as warnings.
//
// A file is read once, whole, and everything after that (loading, checking,
// `info`'s listing, the image's identity) works on those bytes: a FIFO or a
// pipe (`--hex <(...)`) has no second reading, and a second open of a FIFO
// would wait for a writer that has gone.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

// A --hex file as it was read, and where its entries start in the table.
struct THexInput {
    std::string name;
    std::string bytes;
    std::int32_t firstEntry = 0;
};

// Reads `file` whole into *bytes, within the HEX file's limits
// (image/hex_file_read.h). Returns false after saying on `err` why not:
// "korvat-flash: FILE: cannot open: reason", "FILE:LINE: line longer than
// ...", "FILE: larger than 16 MiB: ..." or "FILE: read error: reason".
// Blocks until the file's writer, if it is a FIFO or a pipe, closes it or a
// limit is passed.
bool ReadHexInput(const std::string& file, std::string* bytes, std::ostream& err);

// Appends the file's `bytes` to the image table. Returns true when it
// loaded. On false it has said on `err`, as "korvat-flash: FILE:LINE: reason"
// (LINE being the physical line; left out when the whole file is meant), why;
// a strict refusal leaves the table as it was. Warnings (lenient reading) go
// to `err` too.
bool LoadHexInput(const std::string& file, std::string_view bytes, bool lenient,
                  std::ostream& err);
