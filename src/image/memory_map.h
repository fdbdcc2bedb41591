#pragma once
// The Korvat device's memory as its bootloader and its Intel HEX images
// address it. The host's passes and the simulated device both read these, so
// the two sides agree on one map; nothing else of the host is shared with the
// simulator.

#include <cstdint>

namespace korvat {

// Program memory 0x0000-0x1FFF; the bootloader lives below PROGRAM_START and
// must never be erased or written.
inline constexpr std::uint32_t PROGRAM_MEMORY_SIZE = 0x2000;
inline constexpr std::uint32_t PROGRAM_START = 0x200;

// EEPROM: 256 bytes, which images place at 0xF00000-0xF000FF.
inline constexpr std::uint32_t EEPROM_IMAGE_FIRST = 0xF00000;
inline constexpr std::uint32_t EEPROM_SIZE = 256;
inline constexpr std::uint32_t EEPROM_IMAGE_LAST = EEPROM_IMAGE_FIRST + EEPROM_SIZE - 1;

// The bootloader's requests name 24-bit addresses: an image byte above the
// last has no address of its own on the device (its low 24 bits would name
// another, possibly the bootloader's).
inline constexpr std::uint32_t LAST_REQUEST_ADDRESS = 0xFFFFFF;

// Configuration and ID bytes.
inline constexpr std::uint32_t CONFIG_ADDRESS = 0x300000;
inline constexpr std::uint32_t CONFIG_SIZE = 16;
inline constexpr std::uint32_t ID_ADDRESS = 0x200000;
inline constexpr std::uint32_t ID_SIZE = 8;

}  // namespace korvat
