#pragma once
// Shared helpers of the image tests: a fixture that gives every test an empty,
// zeroed image table (the table is process-wide), well-formed record lines,
// and temporary files.

#include "image/image_table.h"
#include "platform/problem.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

inline bool operator==(const ImageEntry& a, const ImageEntry& b)
{
    return a.address == b.address && a.value == b.value && a.line == b.line;
}

inline void PrintTo(const ImageEntry& entry, std::ostream* out)
{
    *out << "{0x" << std::hex << entry.address << ", 0x" << entry.value << std::dec << ", line " << entry.line
         << "}";
}

// What a load said, as the cases spell it: its problem's reason and line,
// or "" and 0 when it was done.
struct TLoadSeen {
    std::string reason;
    std::int32_t line = 0;
};

// The load's 0 or -1, with what it said in *seen (may be null).
inline int Seen(const TDone& loaded, TLoadSeen* seen)
{
    if (seen != nullptr) {
        *seen = loaded ? TLoadSeen{} : TLoadSeen{loaded.Problem().what, loaded.Problem().line};
    }
    return loaded ? 0 : -1;
}

// Resets imageCount and every entry before each test.
class TImageTableTest : public ::testing::Test {
protected:
    void SetUp() override { ResetImageTable(); }
    void TearDown() override { ResetImageTable(); }

    static void ResetImageTable()
    {
        imageCount = 0;
        for (ImageEntry& entry : ImageTable) {
            entry = ImageEntry{};
        }
    }

    // Entries 0 to imageCount - 1.
    static std::vector<ImageEntry> Entries()
    {
        if (imageCount <= 0 || imageCount > MAX_IMAGE_ENTRIES) {
            return {};
        }
        return std::vector<ImageEntry>(ImageTable, ImageTable + imageCount);
    }
};

// One Intel HEX record with a correct checksum, upper-case digits.
inline std::string Record(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data)
{
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string line = ":";
    unsigned sum = 0;
    auto put = [&](unsigned byte) {
        line += DIGITS[(byte >> 4) & 0x0F];
        line += DIGITS[byte & 0x0F];
        sum += byte;
    };
    put(static_cast<unsigned>(data.size()) & 0xFF);
    put((offset >> 8) & 0xFF);
    put(offset & 0xFF);
    put(type);
    for (std::uint8_t byte : data) {
        put(byte);
    }
    put((0x100 - (sum & 0xFF)) & 0xFF);
    return line;
}

inline std::string Data(std::uint16_t offset, const std::vector<std::uint8_t>& data)
{
    return Record(0, offset, data);
}

inline std::string Extended(std::uint16_t upper)
{
    return Record(4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper & 0xFF)});
}

inline const std::string END_RECORD_LINE = ":00000001FF";

// Joins lines with `ending` after each.
std::string JoinLines(const std::vector<std::string>& lines, const std::string& ending = "\n");
