#pragma once
// What korvat-flash --version says after the program's name and the embedded
// image: the firmware release the program carries and the versions of the
// main libraries it was built with.

#include <string>

// Two lines without a final line end:
//   firmware release: <release>            (-DKORVAT_FIRMWARE_RELEASE, "stand-in")
//   libraries: CLI11 2.1.2, nlohmann-json 3.11.2, SQLite 3.40.1, ...
// The header-only libraries by the headers compiled in, SQLite as the
// library in use reports itself, the others (libpq, cpp-httplib and
// libftdi1 where the build has them) as the build found them. Blocks on
// nothing, changes nothing.
std::string FlashReleaseText();
