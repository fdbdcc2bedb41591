/*
 * Cuts the table into runs; a caller that starts at 0 and adds each returned length to `first`
 * visits every entry once, until 0 comes back.
 */
#include "image/image_run.h"

#include "image/image_table.h"

#include <algorithm>
#include <iterator>

int FormImageRun(std::int32_t first, TImageRun* run)
{
    // Entries past MAX_IMAGE_ENTRIES do not exist, whatever imageCount claims.
    const std::int32_t end = std::clamp<std::int32_t>(imageCount, 0, MAX_IMAGE_ENTRIES);
    // Filled first, so a short run is already padded.
    std::fill(std::begin(run->data), std::end(run->data), RUN_PADDING);
    run->first = first;
    run->length = 0;
    run->address = 0;
    if (first < 0 || first >= end) {
        return 0;
    }
    run->address = ImageTable[first].address;
    run->data[0] = static_cast<std::uint8_t>(ImageTable[first].value & 0xFF);
    int n = 1;
    // Addresses 0x10, 0x11, 0x13 give a run of 2. The bound is tested before the entry is read.
    while (n < RUN_BYTES && first + n < end &&
           ImageTable[first + n].address == ImageTable[first + n - 1].address + 1) {
        run->data[n] = static_cast<std::uint8_t>(ImageTable[first + n].value & 0xFF);
        ++n;
    }
    run->length = n;
    return n;
}

bool RunIsAllPadding(const TImageRun& run)
{
    // A run of length 0 also gives true.
    return std::all_of(run.data, run.data + run.length,
                       [](std::uint8_t byte) { return byte == RUN_PADDING; });
}
