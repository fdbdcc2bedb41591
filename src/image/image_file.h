#pragma once
// Loading an Intel HEX file into the image table, behind the entries already
// there (the "open" button's work; the command line uses it too).
//
// The file is read as text, at most 399 characters a read (a longer line is
// read in pieces, and the next piece is a line of its own); a CR LF line end
// counts as one character, as a Windows text-mode read sees it, so a file
// reads the same on every platform. Records follow the shared record rules
// (image/hex_record.h). Every line must begin with ':', except the one after
// an extended-linear-address record.

#include "platform/problem.h"

#include <string>
#include <string_view>

// What a front end may act on in a refused load (TProblem::kind).
enum class TImageFault {
    OTHER = 0,
    // A data record's bytes lie past LAST_IMAGE_ADDRESS (image/hex_record.h):
    // the front end may name the file's other such records too.
    BEYOND_REQUEST_ADDRESSES = 1,
};

// `problem` with `fault` as its kind.
inline TProblem WithFault(TProblem problem, TImageFault fault)
{
    problem.kind = static_cast<int>(fault);
    return problem;
}

// Appends the file to the image table. Done when the load ended at an end
// record or at the end of the file with entries in the table; otherwise the
// problem names the reason as its what and the physical line (ended by LF or
// CR LF, however long) of the last piece read as its line (0 when none was;
// the entries' own line numbers count pieces, as the record rules do):
// - the file cannot be opened ("cannot open: <strerror>"; table unchanged);
// - a line does not begin with ':' ("line does not begin with ':'");
// - a pair brings imageCount to 32000 ("image table full (32000 entries)");
// - a data record's bytes lie past LAST_IMAGE_ADDRESS (image/hex_record.h),
//   where their write would name another address (BeyondRequestAddressesText);
// - reading fails ("read error: <strerror>");
// in these four cases imageCount is set back to what it was before the
// load, so the file's partial bytes no longer count;
// - the load ended with imageCount 0 ("no data records").
// The file is closed on every way out.
TDone TryLoadImageFile(const std::string& path);
// The same as the window's open button needs it: 0 when done, -1 otherwise.
int LoadImageFile(const std::string& path);
// The same for a file's bytes read already (the open and read errors aside).
TDone LoadImageBytes(std::string_view bytes);
