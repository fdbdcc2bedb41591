#pragma once
// The image's SHA-256: the one digest every report names it by (the
// "image" line before writing, --version, the trace's header, --json).
//
// With no HEX file added it is the embedded file's, as the build took it
// (EmbeddedImageSha256(), what `sha256sum korvat.hex` gives), so a user can
// check it against the file. With files added, no file holds the image, so
// it is the digest of the image table (ImageTableSha256Hex): what the
// passes send, whatever files it came from.

#include <string>

// The image's digest (64 lower-case hex digits) and what it covers, in
// words fit to follow it in parentheses.
struct TImageDigest {
    std::string sha256;
    std::string covers;
};
// `hexFilesAdded`: whether --hex files (or the window's "open") added
// records to the embedded image; the table must be loaded when it is.
TImageDigest ImageDigest(bool hexFilesAdded);

// The SHA-256 of the image table's entries 0 to imageCount-1 in table order,
// each as its 4 address bytes (little-endian) and its value byte. Source
// line numbers are left out, so the same records give the same digest
// wherever they stood; order and repeats count, since the passes send the
// table in that order.
std::string ImageTableSha256Hex();
