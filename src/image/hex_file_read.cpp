#include "image/hex_file_read.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr std::size_t CHUNK = 65536;

bool Refuse(std::int32_t line, std::string reason, TImageLoadReport* report)
{
    if (report != nullptr) {
        report->line = line;
        report->reason = std::move(reason);
        report->beyondRequestAddresses = false;
    }
    return false;
}

// "16 MiB", "1024 characters": a limit as the messages name it.
std::string Size(std::size_t bytes)
{
    constexpr std::size_t MIB = 1024u * 1024u;
    return bytes % MIB == 0 && bytes > 0 ? std::to_string(bytes / MIB) + " MiB"
                                         : std::to_string(bytes) + " bytes";
}

}  // namespace

bool ReadHexFileBytes(std::FILE* file, std::string* bytes, TImageLoadReport* report,
                      const THexReadLimits& limits)
{
    bytes->clear();
    std::int32_t line = 1;
    std::size_t lineLength = 0;  // of the line being read, its line end not counted
    char chunk[CHUNK];
    for (;;) {
        // Never more than one byte past the file's limit.
        const std::size_t want = std::min(CHUNK, limits.fileBytes + 1 - bytes->size());
        const std::size_t count = std::fread(chunk, 1, want, file);
        for (std::size_t i = 0; i < count; ++i) {
            if (chunk[i] == '\n') {
                lineLength = 0;
                if (line < std::numeric_limits<std::int32_t>::max()) {
                    ++line;
                }
            } else if (chunk[i] != '\r' && ++lineLength > limits.lineBytes) {
                return Refuse(line,
                              "line longer than " + std::to_string(limits.lineBytes) +
                                  " characters: not an Intel HEX record",
                              report);
            }
        }
        bytes->append(chunk, count);
        if (bytes->size() > limits.fileBytes) {
            return Refuse(0,
                          "larger than " + Size(limits.fileBytes) +
                              ": not a HEX image for this device (under 100 kB)",
                          report);
        }
        if (count < want) {
            break;
        }
    }
    if (std::ferror(file) != 0) {
        return Refuse(0, std::string("read error: ") + std::strerror(errno), report);
    }
    return true;
}
