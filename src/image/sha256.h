#pragma once
// SHA-256 (FIPS 180-4) of a byte string, for naming an image by its content.
// Small and dependency-free; not meant for secrets (no constant-time care).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TSha256 {
public:
    TSha256();
    // Adds `count` bytes to the message.
    void Update(const std::uint8_t* data, std::size_t count);
    void Update(std::string_view text);
    // The digest of everything added; the object must not be updated after.
    std::array<std::uint8_t, 32> Finish();

private:
    void Block(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingCount_ = 0;
    std::uint64_t totalBytes_ = 0;
};

// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);
std::string DigestHex(const std::array<std::uint8_t, 32>& digest);
