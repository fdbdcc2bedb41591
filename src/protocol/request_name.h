#pragma once
// A request payload (a frame's body without its checksum) named as a trace,
// a retry note and the progress line show it: the command, and the address
// the erase and write commands carry.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A request by name and address, from its payload ("erase 0x000240").
std::string RequestName(const std::vector<std::uint8_t>& payload);
// The address a request's payload carries (erase and both writes); none for
// the others.
std::optional<std::uint32_t> RequestAddress(const std::vector<std::uint8_t>& payload);
