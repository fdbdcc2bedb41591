#include "image/firmware_check.h"

#include "image/hex_record.h"
#include "image/image_file.h"
#include "image/image_run.h"
#include "image/image_table.h"
#include "image/memory_map.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <vector>

namespace {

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
        const std::uint32_t type = dataLineNext ? RECORD_TYPE_DATA : b[3];
        if (type == RECORD_TYPE_END) {
            return {};
        }
        dataLineNext = type == RECORD_TYPE_EXTENDED_LINEAR;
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

// The program-memory pass's rule (a run from PROGRAM_START that is not all
// padding), kept to runs that start inside program memory itself.
bool ProgramMemoryPassWritesSomething()
{
    TImageRun run;
    for (std::int32_t i = 0; FormImageRun(i, &run) > 0; i += run.length) {
        if (run.address >= korvat::PROGRAM_START && run.address < korvat::PROGRAM_MEMORY_SIZE &&
            !RunIsAllPadding(run)) {
            return true;
        }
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
