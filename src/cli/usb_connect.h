#pragma once
// korvat-flash's way to the device over USB, through the D2XX library. It
// makes the core's own connection calls (app/usb_detection.h) and, when they
// do not connect, says why on `err`, from the core's connection outcome.

#include "cli/flash_options.h"

#include <ostream>
#include <string>

// Loads the D2XX library and connects to the device over USB: the window's
// first detection tick, or, with --serial, the device with that serial
// number, which must be described as the target. `simulatedFolder`, when not
// empty, is where the library loaded must come from (nothing is touched
// otherwise). Returns whether a device is open; with no --serial and more
// than one target on USB, none is: the targets are listed on `err`.
bool ConnectOverUsb(const TFlashOptions& options, const std::string& simulatedFolder,
                    std::ostream& err);
