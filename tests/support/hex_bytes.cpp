#include "support/hex_bytes.h"

#include <fstream>

std::optional<THexBytes> ReadHexBytes(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::uint32_t upper = 0;
    THexBytes bytes;
    auto byteAt = [&line](std::size_t i) {
        return static_cast<std::uint8_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16));
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() < 11 || line[0] != ':') {
            return std::nullopt;
        }
        const std::size_t count = byteAt(0);
        if (line.size() != 11 + 2 * count) {
            return std::nullopt;
        }
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < count + 5; ++i) {
            sum = static_cast<std::uint8_t>(sum + byteAt(i));
        }
        if (sum != 0) {
            return std::nullopt;
        }
        const std::uint32_t offset = (byteAt(1) << 8) | byteAt(2);
        const std::uint8_t type = byteAt(3);
        if (type == 0x01) {
            return bytes;
        }
        if (type == 0x04 && count == 2) {
            upper = static_cast<std::uint32_t>((byteAt(4) << 8) | byteAt(5)) << 16;
        } else if (type == 0x00) {
            for (std::size_t i = 0; i < count; ++i) {
                bytes[upper + offset + static_cast<std::uint32_t>(i)] = byteAt(4 + i);
            }
        }
    }
    return std::nullopt;
}
