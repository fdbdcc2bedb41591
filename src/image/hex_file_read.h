#pragma once
// Reading a HEX file's bytes whole, within bounds: a HEX image for this
// device is under 100 kB, so a file or a line far beyond that is no image,
// and must not be read to its end first (/dev/zero has none, /dev/urandom
// grows for as long as it is read).

#include "platform/problem.h"

#include <cstddef>
#include <cstdio>
#include <string>

// The largest file taken. The image table holds at most 32000 entries, which
// 16-byte records carry in about 90 kB; 16 MiB leaves room for files padded
// with records that store nothing, and is still small enough to hold in
// memory and to check line by line.
inline constexpr std::size_t HEX_FILE_MAX_BYTES = 16u * 1024u * 1024u;
// The longest line taken, its line end not counted. An Intel HEX record is
// at most 1 + 2 + 4 + 2 + 510 + 2 = 521 characters; at 1 KiB the readers
// still say what is wrong with a longer record themselves.
inline constexpr std::size_t HEX_LINE_MAX_BYTES = 1024;

struct THexReadLimits {
    std::size_t fileBytes = HEX_FILE_MAX_BYTES;
    std::size_t lineBytes = HEX_LINE_MAX_BYTES;
};

// Reads `file` (opened for reading, binary) to its end, a chunk at a time,
// and stops at the first byte past either limit. Returns the whole file when
// it was read within them, otherwise the problem with the physical line
// (TProblem::line) and why: "line longer than 1024 characters:
// not an Intel HEX record", "larger than 16 MiB: not a HEX image for this
// device (under 100 kB)" or "read error: <strerror>" (line 0). Blocks until
// the file ends; a FIFO or a pipe until its writer closes it or a limit is
// passed, whichever comes first.
TResult<std::string> ReadHexFileBytes(std::FILE* file, const THexReadLimits& limits = {});
