#pragma once
// The embedded image's lines, generated at build time from
// firmware/korvat.hex (firmware/embed_firmware.cmake). Internal to the image
// library: everyone else calls EmbeddedFirmwareLines().

#include <cstddef>

extern const char* const EMBEDDED_FIRMWARE_HEX[];
extern const std::size_t EMBEDDED_FIRMWARE_LINE_COUNT;
