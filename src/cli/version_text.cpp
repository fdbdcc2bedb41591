#include "cli/version_text.h"

#include <CLI/Version.hpp>
#include <nlohmann/json_fwd.hpp>
#include <sqlite3.h>

#ifndef KORVAT_FIRMWARE_RELEASE
#define KORVAT_FIRMWARE_RELEASE "unnamed"
#endif
// ", name version" for each library the build found (cmake/KorvatRelease.cmake).
#ifndef KORVAT_FOUND_LIBRARIES
#define KORVAT_FOUND_LIBRARIES ""
#endif

std::string FlashReleaseText()
{
    std::string text = std::string("firmware release: ") + KORVAT_FIRMWARE_RELEASE + "\n";
    text += std::string("libraries: CLI11 ") + CLI11_VERSION + ", nlohmann-json " +
            std::to_string(NLOHMANN_JSON_VERSION_MAJOR) + "." +
            std::to_string(NLOHMANN_JSON_VERSION_MINOR) + "." +
            std::to_string(NLOHMANN_JSON_VERSION_PATCH) + ", SQLite " + sqlite3_libversion();
    return text + KORVAT_FOUND_LIBRARIES;
}
