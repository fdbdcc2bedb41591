#pragma once
// The bootloader's frame bytes and command codes, as the simulated device
// reads and writes them. Private to sim/device: written apart from the host's
// frame code on purpose.

#include <cstdint>

namespace ksim::frame {

inline constexpr std::uint8_t START = 0x0F;
inline constexpr std::uint8_t ESCAPE = 0x05;
inline constexpr std::uint8_t END = 0x04;

inline constexpr std::uint8_t VERSION = 0x00;
inline constexpr std::uint8_t WRITE_PROGRAM = 0x02;
inline constexpr std::uint8_t ERASE = 0x03;
inline constexpr std::uint8_t WRITE_EEPROM = 0x05;
inline constexpr std::uint8_t FINAL = 0x06;

}  // namespace ksim::frame
