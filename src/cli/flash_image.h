#pragma once
// The image a korvat-flash command works with: the embedded one, then each
// --hex file, loaded into the image table afresh for every command.

#include "cli/hex_input.h"

#include <ostream>
#include <string>
#include <vector>

// Loads the embedded image and then each file into the image table, each
// file read once and loaded strictly or, with `lenient`, as the window's open
// button does (cli/hex_input.h). Returns FLASH_EXIT_OK, or FLASH_EXIT_USAGE
// after saying on `err` which file failed, at which line and why. *inputs
// (may be null) receives each file's bytes and its first entry's index.
int LoadFlashImage(const std::vector<std::string>& files, bool lenient, std::ostream& err,
                   std::vector<THexInput>* inputs);
