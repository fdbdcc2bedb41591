#pragma once
// The firmware image the program carries, and the reader that puts lines of
// Intel HEX text (the window's memo, or the embedded image itself) into the
// image table.

#include <string>
#include <vector>

// The embedded firmware image: its Intel HEX lines, without line ends, built
// into the program from the file chosen with -DKORVAT_FIRMWARE_HEX (by
// default the generated stand-in firmware/korvat.hex, 535 lines). Needs no
// file at run time.
const std::vector<std::string>& EmbeddedFirmwareLines();

// Which image the build embedded, fixed at configure time:
// true when it is the generated stand-in (its SHA-256 is the stand-in's,
// whatever the file's name), which must not reach a real device unasked.
extern const bool EMBEDDED_IMAGE_IS_STAND_IN;
// The embedded file's name, without its directory ("korvat.hex").
const char* EmbeddedImageName();
// The embedded file's SHA-256: 64 lowercase hexadecimal digits, of the file's
// bytes as they stand on disk.
const char* EmbeddedImageSha256();
// The embedded image's release as its build names it (-DKORVAT_FIRMWARE_RELEASE;
// "stand-in" for the generated stand-in; else the file's name without .hex):
// what the records keep of an upgrade with it.
const char* EmbeddedImageRelease();

// Reads `lines`, first to last, into the image table with the shared record
// rules, appending after the current imageCount (line numbers count from 1).
// Examines no start code and validates nothing. A line longer than 399
// characters is taken apart on its first 399 only.
// Returns -1 when an end record is met with imageCount 0, or when a pair
// brings imageCount to MAX_IMAGE_ENTRIES (imageCount is then set to 0);
// otherwise 0, also when the lines run out before an end record.
int LoadEmbeddedImage(const std::vector<std::string>& lines);
