/*
 * Picks the digest that names the image: the embedded file's, or one computed from the table's
 * current entries.
 */
#include "image/image_digest.h"

#include "image/embedded_image.h"
#include "image/image_table.h"
#include "image/sha256.h"

#include <cstdint>
#include <vector>

std::string ImageTableSha256Hex()
{
    std::vector<std::uint8_t> bytes;
    // A negative count would turn into a huge size in the reserve below.
    const std::int32_t count = imageCount < 0 ? 0 : imageCount;
    bytes.reserve(static_cast<std::size_t>(count) * 5);
    for (std::int32_t i = 0; i < count && i < MAX_IMAGE_ENTRIES; ++i) {
        const ImageEntry& entry = ImageTable[i];
        // Shifting fixes the byte order on every host: address 0x00300001 with value 0xAB is
        // hashed as 01 00 30 00 AB.
        bytes.push_back(static_cast<std::uint8_t>(entry.address & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((entry.address >> 8) & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((entry.address >> 16) & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((entry.address >> 24) & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(entry.value & 0xFF));
    }
    return Sha256Hex(bytes.data(), bytes.size());
}

TImageDigest ImageDigest(bool hexFilesAdded)
{
    if (!hexFilesAdded) {
        return {EmbeddedImageSha256(), std::string("of ") + EmbeddedImageName() + " as built"};
    }
    return {ImageTableSha256Hex(),
            "of the image table: each entry's address and byte, in sending order"};
}
