#pragma once
// A name for the image an upgrade sends: the SHA-256 of the image table's
// entries in table order, each as its 4 address bytes (little-endian) and
// its value byte. Source line numbers are left out, so the same records give
// the same digest wherever they stood; order and repeats count, since the
// passes send the table in that order.

#include <string>

// The digest of entries 0 to imageCount-1 (64 lower-case hex digits).
std::string ImageSha256Hex();
