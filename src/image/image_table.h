#pragma once
// The image table: the firmware image in memory, one entry for each image
// byte, in the order the bytes stand in the Intel HEX text. Process-wide and
// fixed in size for the life of the process; only the two HEX readers
// (LoadEmbeddedImage, LoadImageFile) write it, everything else only reads
// entries 0 to imageCount - 1.

#include <cstdint>

struct ImageEntry {
    std::uint32_t address;  // full device address: upper * 0x10000 + offset + index
    std::uint16_t value;    // the byte, 0-255
    std::int32_t line;      // 1-based source line (memo line or file line)
};

inline constexpr int MAX_IMAGE_ENTRIES = 32000;

// All zero at start. Entries at and beyond imageCount keep what the last read
// stored there: setting imageCount back to 0 erases nothing.
extern ImageEntry ImageTable[MAX_IMAGE_ENTRIES];
// The number of filled entries; always even, since the readers add bytes in
// pairs. 0 at start; the embedded reader sets it back to 0 when a read fills
// the table, the file reader back to its value before a load that fails.
extern std::int32_t imageCount;
