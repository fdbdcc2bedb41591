#pragma once
// How korvat-flash reads one --hex file into the image table: strictly by
// default (a damaged or surprising record refuses the file), or, with
// --lenient-hex, exactly as the window's "open" button does, with what the
// strict rules would have refused shown as warnings.

#include <ostream>
#include <string>

// Appends `file` to the image table. Returns true when it loaded. On false
// it has said on `err`, as "korvat-flash: FILE:LINE: reason" (LINE being the
// physical line; left out when the whole file is meant), why; a strict
// refusal leaves the table as it was. Warnings (lenient reading) go to `err`
// too.
bool LoadHexInput(const std::string& file, bool lenient, std::ostream& err);
