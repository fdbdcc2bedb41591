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

#include "platform/problem.h"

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

// Reads `file` whole, within the HEX file's limits (image/hex_file_read.h).
// Returns its bytes, or the problem "FILE" (or "FILE:LINE") with the why
// "cannot open: reason", "line longer than ...", "larger than 16 MiB: ..." or
// "read error: reason". Blocks until the file's writer, if it is a FIFO or a
// pipe, closes it or a limit is passed.
TResult<std::string> ReadHexInput(const std::string& file);

// Appends the file's `bytes` to the image table. Done when it loaded;
// otherwise the problem is "FILE:LINE" (LINE being the physical line; left
// out when the whole file is meant) with the reason as its why, and, for a
// strict refusal at a line, the lenient reading as its advice; a strict
// refusal leaves the table as it was. A refusal for a record no request can
// address lists the file's other such records as its details. Warnings (lenient reading) go to
// `warnings` as lines "korvat-flash: warning: ...".
TDone LoadHexInput(const std::string& file, std::string_view bytes, bool lenient,
                   std::ostream& warnings);
