/*
 * Turns a raw request payload into a short label. RequestName picks the wording from the command
 * byte and gets the address from RequestAddress, which returns nothing for payloads that carry
 * none.
 */
#include "protocol/request_name.h"

#include "protocol/bootloader_commands.h"

#include <cstdio>

std::optional<std::uint32_t> RequestAddress(const std::vector<std::uint8_t>& payload)
{
    // The size test comes first, so an empty or short payload is rejected before any byte is read.
    if (payload.size() < 5 || (payload[0] != CMD_ERASE_PROGRAM && payload[0] != CMD_WRITE_PROGRAM &&
                               payload[0] != CMD_WRITE_EEPROM)) {
        return std::nullopt;
    }
    // Bytes 2 to 4 hold the address, low byte first: 40 02 00 gives 0x000240.
    return static_cast<std::uint32_t>(payload[2]) | (static_cast<std::uint32_t>(payload[3]) << 8) |
           (static_cast<std::uint32_t>(payload[4]) << 16);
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
