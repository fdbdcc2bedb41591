#include "image/hex_file_read.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr std::size_t CHUNK = 65536;

// "16 MiB", "1024 characters": a limit as the messages name it.
std::string Size(std::size_t bytes)
{
    constexpr std::size_t MIB = 1024u * 1024u;
    return bytes % MIB == 0 && bytes > 0 ? std::to_string(bytes / MIB) + " MiB"
                                         : std::to_string(bytes) + " bytes";
}

}  // namespace

TResult<std::string> ReadHexFileBytes(std::FILE* file, const THexReadLimits& limits)
{
    std::string read;
    std::string* bytes = &read;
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
                return TProblem::AtLine(line, "line longer than " +
                                                  std::to_string(limits.lineBytes) +
                                                  " characters: not an Intel HEX record");
            }
        }
        bytes->append(chunk, count);
        if (bytes->size() > limits.fileBytes) {
            return TProblem("larger than " + Size(limits.fileBytes) +
                            ": not a HEX image for this device (under 100 kB)");
        }
        if (count < want) {
            break;
        }
    }
    if (std::ferror(file) != 0) {
        return TProblem(std::string("read error: ") + std::strerror(errno));
    }
    return read;
}
