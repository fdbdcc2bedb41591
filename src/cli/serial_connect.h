#pragma once
// korvat-flash's way to the device over a serial port (--port), through the
// core's COM selection (app/com_selection.h).

#include "cli/flash_options.h"
#include "cli/terminal_display.h"

#include <ostream>

// Selects options.port as the window's COM selection would (on `display`'s
// ComboBox1) and makes it the device link. Returns whether it was opened;
// says on `err` what the serial route could not set up, or why the port
// did not open.
bool ConnectOverSerialPort(TTerminalDisplay& display, const TFlashOptions& options,
                           std::ostream& err);
