#pragma once
// Where a korvat-flash command speaks: the result on `out`, everything else
// (progress, explanations) on `err`.

#include <ostream>

struct TFlashIo {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal;  // progress as a bar (true) or as plain lines
};
