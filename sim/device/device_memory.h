#pragma once
// The simulated device's memories: program memory with its own bootloader in
// the first BOOTLOADER_END bytes, EEPROM, the config and ID bytes, and what
// program writes put at addresses that hold no memory. The map is the one the
// host uses (image/memory_map.h); the bootloader model decides what may be
// changed, this class only keeps the bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "image/memory_map.h"

namespace ksim {

inline constexpr std::uint32_t PROGRAM_SIZE = korvat::PROGRAM_MEMORY_SIZE;
inline constexpr std::uint32_t BOOTLOADER_END = korvat::PROGRAM_START;  // first address it may change
using korvat::CONFIG_ADDRESS;
using korvat::CONFIG_SIZE;
using korvat::EEPROM_SIZE;
using korvat::ID_ADDRESS;
using korvat::ID_SIZE;
// Where the EEPROM appears in Intel HEX images and in Peek().
inline constexpr std::uint32_t EEPROM_IMAGE_ADDRESS = korvat::EEPROM_IMAGE_FIRST;

// The recognisable content of the device's own bootloader area.
constexpr std::uint8_t BootloaderPatternByte(std::uint32_t address)
{
    return static_cast<std::uint8_t>(0xB0 ^ (address & 0xFF) ^ ((address >> 8) & 0xFF));
}

class DeviceMemory {
public:
    // The bootloader area holds BootloaderPatternByte, the rest of program
    // memory `applicationByte`, the EEPROM `eepromByte`, config and ID 0xFF.
    DeviceMemory(std::uint8_t applicationByte, std::uint8_t eepromByte);

    // Sets `count` program-memory bytes from `address` to 0xFF; addresses
    // past program memory are ignored.
    void Erase(std::uint32_t address, std::uint32_t count);
    // Each byte lands where its address lies: program memory, config or ID
    // bytes; any other address keeps it in UnmappedWrites().
    void WriteProgram(std::uint32_t address, const std::uint8_t* data, std::uint32_t count);
    // `count` bytes from EEPROM index `index`, wrapping at 256 like an 8-bit
    // EEPROM address register.
    void WriteEeprom(std::uint32_t index, const std::uint8_t* data, std::uint32_t count);

    const std::array<std::uint8_t, PROGRAM_SIZE>& Program() const { return program_; }
    const std::array<std::uint8_t, EEPROM_SIZE>& Eeprom() const { return eeprom_; }
    const std::array<std::uint8_t, CONFIG_SIZE>& ConfigBytes() const { return configBytes_; }
    const std::array<std::uint8_t, ID_SIZE>& IdBytes() const { return idBytes_; }
    // Bytes of program writes that landed in no memory, by address (latest wins).
    const std::map<std::uint32_t, std::uint8_t>& UnmappedWrites() const { return unmapped_; }

    // The byte at an image address (program, config, ID, or EEPROM at
    // EEPROM_IMAGE_ADDRESS); false when the device has nothing there.
    bool Peek(std::uint32_t address, std::uint8_t* value) const;
    // Program memory, ID bytes, config bytes and EEPROM (at EEPROM_IMAGE_ADDRESS)
    // as Intel HEX: 16-byte data records, extended linear address records, end.
    std::string ToIntelHex() const;

private:
    std::array<std::uint8_t, PROGRAM_SIZE> program_{};
    std::array<std::uint8_t, EEPROM_SIZE> eeprom_{};
    std::array<std::uint8_t, CONFIG_SIZE> configBytes_{};
    std::array<std::uint8_t, ID_SIZE> idBytes_{};
    std::map<std::uint32_t, std::uint8_t> unmapped_;
};

}  // namespace ksim
