/*
 * Keeps the device's memory contents and routes each written or read byte by its address. Program
 * memory, config bytes, ID bytes and EEPROM are separate arrays, and writes that hit none of them
 * go to a map. Peek and ToIntelHex show the arrays at their image addresses but leave that map
 * out. Nothing here protects the bootloader area, so the caller must refuse such changes before it
 * calls Erase or WriteProgram.
 */
#include "device/device_memory.h"

#include <algorithm>

namespace ksim {

DeviceMemory::DeviceMemory(std::uint8_t applicationByte, std::uint8_t eepromByte)
{
    for (std::uint32_t a = 0; a < PROGRAM_SIZE; ++a) {
        program_[a] = a < BOOTLOADER_END ? BootloaderPatternByte(a) : applicationByte;
    }
    eeprom_.fill(eepromByte);
    configBytes_.fill(0xFF);
    idBytes_.fill(0xFF);
}

void DeviceMemory::Erase(std::uint32_t address, std::uint32_t count)
{
    for (std::uint32_t a = address; a < address + count && a < PROGRAM_SIZE; ++a) {
        program_[a] = 0xFF;
    }
}

void DeviceMemory::WriteProgram(std::uint32_t address, const std::uint8_t* data, std::uint32_t count)
{
    // Each byte is placed by its own address, so one write may run from one region into the next.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t a = address + i;
        const std::uint8_t value = data[i];
        if (a < PROGRAM_SIZE) {
            program_[a] = value;
        } else if (a >= CONFIG_ADDRESS && a < CONFIG_ADDRESS + CONFIG_SIZE) {
            configBytes_[a - CONFIG_ADDRESS] = value;
        } else if (a >= ID_ADDRESS && a < ID_ADDRESS + ID_SIZE) {
            idBytes_[a - ID_ADDRESS] = value;
        } else {
            unmapped_[a] = value;
        }
    }
}

void DeviceMemory::WriteEeprom(std::uint32_t index, const std::uint8_t* data, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        // The mask wraps the index: 4 bytes from 0xFE land at FE, FF, 00 and 01.
        eeprom_[(index + i) & 0xFF] = data[i];
    }
}

bool DeviceMemory::Peek(std::uint32_t address, std::uint8_t* value) const
{
    std::uint8_t v = 0;
    if (address < PROGRAM_SIZE) {
        v = program_[address];
    } else if (address >= CONFIG_ADDRESS && address < CONFIG_ADDRESS + CONFIG_SIZE) {
        v = configBytes_[address - CONFIG_ADDRESS];
    } else if (address >= ID_ADDRESS && address < ID_ADDRESS + ID_SIZE) {
        v = idBytes_[address - ID_ADDRESS];
    } else if (address >= EEPROM_IMAGE_ADDRESS && address < EEPROM_IMAGE_ADDRESS + EEPROM_SIZE) {
        v = eeprom_[address - EEPROM_IMAGE_ADDRESS];
    } else {
        return false;
    }
    // A null pointer is allowed, for callers that just ask whether the address holds memory.
    if (value != nullptr) {
        *value = v;
    }
    return true;
}

// ---------------------------------------------------------------- HEX export

namespace {

void AppendHex(std::string& out, std::uint32_t value, int digits)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    // Starts at the highest digit, so leading zeros are kept: 0x1A with 4 digits gives 001A.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += DIGITS[(value >> shift) & 0x0F];
    }
}

void AppendRecord(std::string& out, std::uint16_t offset, std::uint8_t type,
                  const std::uint8_t* data, std::size_t count)
{
    std::uint32_t sum = static_cast<std::uint32_t>(count) + (offset >> 8) + (offset & 0xFF) + type;
    out += ':';
    AppendHex(out, static_cast<std::uint32_t>(count), 2);
    AppendHex(out, offset, 4);
    AppendHex(out, type, 2);
    for (std::size_t i = 0; i < count; ++i) {
        AppendHex(out, data[i], 2);
        sum += data[i];
    }
    // The two's complement of the sum of all record bytes. The end record sums to 1 and so gets
    // FF; the outer mask turns 0x100 into 00.
    AppendHex(out, (0x100 - (sum & 0xFF)) & 0xFF, 2);
    out += '\n';
}

void AppendRegion(std::string& out, std::uint32_t address, const std::uint8_t* data,
                  std::size_t count)
{
    // The upper 16 address bits, high byte first. They are written once for the region, so a
    // region must lie within one 64 KiB block or its offsets would start again at 0.
    const std::uint8_t upper[2] = {static_cast<std::uint8_t>((address >> 24) & 0xFF),
                                   static_cast<std::uint8_t>((address >> 16) & 0xFF)};
    AppendRecord(out, 0, 0x04, upper, 2);
    for (std::size_t i = 0; i < count; i += 16) {
        const auto offset = static_cast<std::uint16_t>((address + i) & 0xFFFF);
        // The last record holds what is left: 20 bytes make one record of 16 and one of 4.
        AppendRecord(out, offset, 0x00, data + i, std::min<std::size_t>(16, count - i));
    }
}

}  // namespace

std::string DeviceMemory::ToIntelHex() const
{
    std::string out;
    AppendRegion(out, 0, program_.data(), program_.size());
    AppendRegion(out, ID_ADDRESS, idBytes_.data(), idBytes_.size());
    AppendRegion(out, CONFIG_ADDRESS, configBytes_.data(), configBytes_.size());
    AppendRegion(out, EEPROM_IMAGE_ADDRESS, eeprom_.data(), eeprom_.size());
    AppendRecord(out, 0, 0x01, nullptr, 0);
    return out;
}

}  // namespace ksim
