/*
 * Turns a payload into wire bytes: two bare start bytes, the escaped payload, its escaped checksum
 * and a bare end byte.
 */
#include "support/frame_encoder.h"

namespace {
constexpr std::uint8_t START = 0x0F;
constexpr std::uint8_t ESCAPE = 0x05;
constexpr std::uint8_t END = 0x04;

bool NeedsEscape(std::uint8_t b)
{
    return b == START || b == ESCAPE || b == END;
}
}  // namespace

std::vector<std::uint8_t> EncodeFrame(const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> wire = {START, START};
    unsigned sum = 0;
    for (std::uint8_t b : payload) {
        if (NeedsEscape(b)) {
            wire.push_back(ESCAPE);
        }
        wire.push_back(b);
        sum += b;
    }
    // The sum leaves out escape bytes: payload 05 01 sums to 6, giving FA; a sum of 0 gives 0.
    const auto check = static_cast<std::uint8_t>((256 - (sum & 0xFF)) & 0xFF);
    if (NeedsEscape(check)) {
        wire.push_back(ESCAPE);
    }
    wire.push_back(check);
    wire.push_back(END);
    return wire;
}
