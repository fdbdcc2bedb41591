#pragma once
// An independent Intel HEX reader for what the tests get back from a device:
// korvat-devsim's memory dump (--hex-out). It is written apart from image/'s
// readers, so that a fault there is not mirrored here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

using THexBytes = std::map<std::uint32_t, std::uint8_t>;

// The bytes of the Intel HEX file at `path` by address: data and extended
// linear address records, up to the end record, each record's checksum
// verified; other record types are passed over. nullopt when the file is
// missing or malformed, or has no end record.
std::optional<THexBytes> ReadHexBytes(const std::string& path);
