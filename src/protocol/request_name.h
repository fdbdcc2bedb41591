#pragma once
// A request payload (a frame's body without its checksum) named as a trace,
// a retry note and the progress line show it: the command, and the address
// the erase and write commands carry. Every namer of a request is here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A request by name and address, from its payload ("erase 0x000240").
std::string RequestName(const std::vector<std::uint8_t>& payload);
// The address a request's payload carries (erase and both writes); none for
// the others.
std::optional<std::uint32_t> RequestAddress(const std::vector<std::uint8_t>& payload);

// The trace's words for a request payload: "CMD_ERASE_PROGRAM at 0x000200,
// 64 bytes", "CMD_WRITE_PROGRAM at 0x000208, 8 bytes", "enter-bootloader
// text", "command 0x42 (unknown), 3 bytes".
std::string DescribeRequest(const std::vector<std::uint8_t>& payload);
// Whether `payload` is the enter-bootloader text, which goes out ten times
// by design: a repeat of it is no retry.
bool IsEnterBootloaderText(const std::vector<std::uint8_t>& payload);
