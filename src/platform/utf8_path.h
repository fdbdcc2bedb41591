#pragma once
// File names are kept as UTF-8 text, on both platforms: korvat-flash's
// arguments as it reads them (Utf8Arguments, platform/host_info.h), the
// folders the system names and SQLite's file names (station/attempt_log.h).
// A std::filesystem::path made from a plain std::string reads it in the
// ANSI code page on Windows, where "Größe" became "GrÃ¶Ãe"; these go
// through char8_t, which is UTF-8 everywhere.

#include <filesystem>
#include <string>

inline std::filesystem::path PathFromUtf8(const std::string& name)
{
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}
