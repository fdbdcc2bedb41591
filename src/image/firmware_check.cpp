#include "image/firmware_check.h"

#include "image/image_file.h"
#include "image/image_table.h"
#include "image/memory_map.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <vector>

namespace {

// The passes' run: up to 8 entries with consecutive addresses, sent padded
// with 0xFF (RUN_BYTES and RUN_PADDING of the programming sequence, which
// stands above this library).
constexpr int RUN_ENTRIES = 8;
constexpr std::uint8_t ERASED = 0xFF;

constexpr int RECORD_END = 1;
constexpr int RECORD_EXTENDED_LINEAR = 4;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The bytes of a record line (count, offset, type, data, checksum), or
// nothing when the line is not ':' followed by pairs of hexadecimal digits.
std::optional<std::vector<std::uint8_t>> RecordBytes(const std::string& line)
{
    if (line.empty() || line[0] != ':' || (line.size() - 1) % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
        const int high = HexDigit(line[i]);
        const int low = HexDigit(line[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>((high << 4) | low));
    }
    return bytes;
}

TFirmwareCheck Fault(std::int32_t line, std::string reason)
{
    TFirmwareCheck check;
    check.line = line;
    check.reason = std::move(reason);
    return check;
}

TFirmwareCheck CheckRecords(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string line;
    std::int32_t number = 0;
    bool dataLineNext = false;
    char text[160];
    while (std::getline(file, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto bytes = RecordBytes(line);
        if (!bytes || bytes->size() < 5) {
            return Fault(number, "not an Intel HEX record (':' and pairs of hexadecimal digits)");
        }
        const std::vector<std::uint8_t>& b = *bytes;
        const std::size_t length = b[0];
        if (b.size() != length + 5) {
            std::snprintf(text, sizeof text, "record length %zu does not match its %zu data bytes",
                          length, b.size() - 5);
            return Fault(number, text);
        }
        unsigned sum = 0;
        for (std::size_t k = 0; k + 1 < b.size(); ++k) {
            sum += b[k];
        }
        const unsigned expected = (256 - (sum & 0xFF)) & 0xFF;
        if (expected != b.back()) {
            std::snprintf(text, sizeof text, "checksum 0x%02X is wrong, the record's bytes need 0x%02X",
                          b.back(), expected);
            return Fault(number, text);
        }
        // The line after an extended-linear-address record is stored as data
        // whatever its type.
        const int type = dataLineNext ? 0 : b[3];
        if (type == RECORD_END) {
            return {};
        }
        dataLineNext = type == RECORD_EXTENDED_LINEAR;
        if (length % 2 != 0) {
            std::snprintf(text, sizeof text,
                          "odd record length %zu: the reader would drop its last byte", length);
            return Fault(number, text);
        }
    }
    // The readers accept a file that simply stops; a firmware file cut short
    // at a line end would pass everything else.
    return Fault(0, "no end record (:00000001FF): the file may be cut short");
}

bool ProgramMemoryPassWritesSomething()
{
    for (std::int32_t first = 0; first < imageCount;) {
        std::int32_t end = first + 1;
        while (end < imageCount && end - first < RUN_ENTRIES &&
               ImageTable[end].address == ImageTable[end - 1].address + 1) {
            ++end;
        }
        const std::uint32_t address = ImageTable[first].address;
        if (address >= korvat::PROGRAM_START && address < korvat::PROGRAM_MEMORY_SIZE) {
            for (std::int32_t k = first; k < end; ++k) {
                if ((ImageTable[k].value & 0xFF) != ERASED) {
                    return true;
                }
            }
        }
        first = end;
    }
    return false;
}

}  // namespace

TFirmwareCheck CheckFirmwareFile(const std::string& path)
{
    imageCount = 0;
    TImageLoadReport report;
    if (LoadImageFile(path, &report) != 0) {
        imageCount = 0;
        return Fault(report.line, report.reason.empty() ? "does not load" : report.reason);
    }
    TFirmwareCheck check = CheckRecords(path);
    if (check.reason.empty()) {
        if (ProgramMemoryPassWritesSomething()) {
            check.ok = true;
        } else {
            char text[160];
            std::snprintf(text, sizeof text,
                          "the program-memory pass has nothing to write: no run starting at "
                          "0x%04X-0x%04X holds a byte other than 0xFF",
                          static_cast<unsigned>(korvat::PROGRAM_START),
                          static_cast<unsigned>(korvat::PROGRAM_MEMORY_SIZE - 1));
            check = Fault(0, text);
        }
    }
    imageCount = 0;
    return check;
}
