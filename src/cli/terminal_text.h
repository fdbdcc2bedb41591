#pragma once

#include <string>

// `text` as the terminal may be given it: a control character (C0, DEL
// and C1), which a device's serial number or a file's label could hold to
// move the cursor or retitle the window, becomes its visible escape
// ("\x1B"); everything else is kept.
std::string TerminalText(const std::string& text);
