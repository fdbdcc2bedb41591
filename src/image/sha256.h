#pragma once
// SHA-256 (FIPS 180-4), small and dependency-free: enough to name an image
// in a trace or a JSON report so two runs can be told apart or matched.

#include <cstddef>
#include <cstdint>
#include <string>

// The SHA-256 digest of `length` bytes at `data` as 64 lower-case hex
// digits. `data` may be null when `length` is 0.
std::string Sha256Hex(const std::uint8_t* data, std::size_t length);
