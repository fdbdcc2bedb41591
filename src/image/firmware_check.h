#pragma once
// The check a firmware file passes before the build embeds it: what the
// device would get from it must be what the file says, and must be a program.

#include <cstdint>
#include <string>

struct TFirmwareCheck {
    bool ok = false;
    std::int32_t line = 0;  // the file line at fault; 0 when no single line is
    std::string reason;     // empty when ok
};

// Checks the Intel HEX file at `path`, in this order, and stops at the first
// fault:
// - LoadImageFile reads it without error (its reason and line are passed on);
// - every record up to the end record is ':' and pairs of hexadecimal digits,
//   its length byte matches its data, the length is even (the readers store
//   bytes in pairs and drop an odd last one) and its checksum is right, and
//   an end record comes (the readers accept a file that just stops);
// - the program-memory pass has something to write: a run (up to 8 entries
//   with consecutive addresses, as the passes form them) that starts at
//   PROGRAM_START or above, below PROGRAM_MEMORY_SIZE, and holds a byte other
//   than 0xFF.
// Uses the image table: the file is loaded from entry 0, and imageCount is 0
// again on return. Blocks on reading the file only.
TFirmwareCheck CheckFirmwareFile(const std::string& path);
