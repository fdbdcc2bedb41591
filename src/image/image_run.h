#pragma once
// The image table cut into runs, as both programming passes send it: a run is
// up to RUN_BYTES entries with consecutive addresses, and every write carries
// one data block of RUN_BYTES, a shorter run padded with RUN_PADDING.

#include <cstdint>

inline constexpr int RUN_BYTES = 8;
inline constexpr std::uint8_t RUN_PADDING = 0xFF;

// One run of the image table, starting at `first`.
struct TImageRun {
    std::int32_t first = 0;         // index of its first entry
    int length = 0;                 // n, 1 to RUN_BYTES (0 past the table's end)
    std::uint32_t address = 0;      // its first entry's address
    std::uint8_t data[RUN_BYTES];   // the n run bytes, then 0xFF padding
};

// Forms the run that begins at entry `first` of the image table. A run ends
// at its eighth entry, at the first break in the addresses, or at imageCount.
// Returns the run's length n; 0 when `first` is outside 0..imageCount-1.
int FormImageRun(std::int32_t first, TImageRun* run);

// True when every one of the run's n bytes is RUN_PADDING: writing it would
// leave erased memory as it is.
bool RunIsAllPadding(const TImageRun& run);
