#include "protocol/request_name.h"

#include "protocol/bootloader_commands.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// The address field of an erase or write request (five bytes or more): the
// low byte first.
std::uint32_t AddressField(const std::vector<std::uint8_t>& payload)
{
    return static_cast<std::uint32_t>(payload[2]) | (static_cast<std::uint32_t>(payload[3]) << 8) |
           (static_cast<std::uint32_t>(payload[4]) << 16);
}

}  // namespace

std::optional<std::uint32_t> RequestAddress(const std::vector<std::uint8_t>& payload)
{
    if (payload.size() < 5 || (payload[0] != CMD_ERASE_PROGRAM && payload[0] != CMD_WRITE_PROGRAM &&
                               payload[0] != CMD_WRITE_EEPROM)) {
        return std::nullopt;
    }
    return AddressField(payload);
}

std::string RequestName(const std::vector<std::uint8_t>& payload)
{
    if (payload.empty()) {
        return "a request";
    }
    // An erase or write too short to hold its address is shown with address 0.
    const std::uint32_t address = RequestAddress(payload).value_or(0);
    char text[64];
    switch (payload[0]) {
    case CMD_READ_VERSION:
        return "version request";
    case CMD_ERASE_PROGRAM:
        std::snprintf(text, sizeof text, "erase 0x%06X", static_cast<unsigned>(address));
        return text;
    case CMD_WRITE_PROGRAM:
        std::snprintf(text, sizeof text, "program write 0x%06X", static_cast<unsigned>(address));
        return text;
    case CMD_WRITE_EEPROM:
        std::snprintf(text, sizeof text, "EEPROM write 0x%03X", static_cast<unsigned>(address));
        return text;
    case CMD_FINALIZE:
        return "final command";
    default:
        std::snprintf(text, sizeof text, "command 0x%02X", static_cast<unsigned>(payload[0]));
        return text;
    }
}

bool IsEnterBootloaderText(const std::vector<std::uint8_t>& payload)
{
    return std::equal(payload.begin(), payload.end(), std::begin(ENTER_BOOTLOADER_TEXT),
                      std::end(ENTER_BOOTLOADER_TEXT));
}

std::string DescribeRequest(const std::vector<std::uint8_t>& payload)
{
    char text[96];
    if (payload.empty()) {
        return "empty request";
    }
    if (IsEnterBootloaderText(payload)) {
        return "enter-bootloader text";
    }
    const std::uint8_t command = payload[0];
    const char* name = nullptr;
    switch (command) {
    case CMD_READ_VERSION: name = "CMD_READ_VERSION"; break;
    case CMD_WRITE_PROGRAM: name = "CMD_WRITE_PROGRAM"; break;
    case CMD_ERASE_PROGRAM: name = "CMD_ERASE_PROGRAM"; break;
    case CMD_WRITE_EEPROM: name = "CMD_WRITE_EEPROM"; break;
    case CMD_FINALIZE: name = "CMD_FINALIZE"; break;
    case CMD_WRITE_OTHER: name = "write command 0x07"; break;
    default: break;
    }
    if (name == nullptr) {
        std::snprintf(text, sizeof text, "command 0x%02X (unknown), %zu bytes", command,
                      payload.size());
    } else if (command == CMD_READ_VERSION || command == CMD_FINALIZE) {
        std::snprintf(text, sizeof text, "%s", name);
    } else if (payload.size() < 5) {
        // Too short to hold its count and address: show what it is.
        std::snprintf(text, sizeof text, "%s, short: %zu bytes", name, payload.size());
    } else if (command == CMD_ERASE_PROGRAM) {
        std::snprintf(text, sizeof text, "%s at 0x%06X, %u bytes", name,
                      static_cast<unsigned>(AddressField(payload)), static_cast<unsigned>(payload[1]));
    } else {
        // Writes: the data bytes follow the five header bytes.
        std::snprintf(text, sizeof text, "%s at 0x%06X, %zu bytes", name,
                      static_cast<unsigned>(AddressField(payload)), payload.size() - 5);
    }
    return text;
}
