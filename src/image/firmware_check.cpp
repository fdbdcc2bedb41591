#include "image/firmware_check.h"

#include "image/hex_record.h"
#include "image/image_file.h"
#include "image/image_run.h"
#include "image/image_table.h"
#include "image/memory_map.h"

#include <cstdio>
#include <fstream>

namespace {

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
        // Binary mode can leave the '\r' of a CRLF line in place, and ParseHexRecord would reject
        // it as a non-hexadecimal character.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const THexRecord record = ParseHexRecord(line);
        switch (record.fault) {
        case TRecordFault::NONE:
            break;
        case TRecordFault::LENGTH_MISMATCH:
            // The subtraction can't wrap, since shorter lines were already reported as TOO_SHORT.
            // A 19-character line has (19 - 11) / 2 = 4 data bytes.
            std::snprintf(text, sizeof text, "record length %zu does not match its %zu data bytes",
                          static_cast<std::size_t>(record.length),
                          (line.size() - EMPTY_RECORD_CHARACTERS) / 2);
            return Fault(number, text);
        case TRecordFault::BAD_CHECKSUM:
            std::snprintf(text, sizeof text, "checksum 0x%02X is wrong, the record's bytes need 0x%02X",
                          record.checksum, record.expectedChecksum);
            return Fault(number, text);
        case TRecordFault::EMPTY:
        case TRecordFault::NO_START_CODE:
        case TRecordFault::NOT_HEX:
        case TRecordFault::TOO_SHORT:
        case TRecordFault::ODD_DIGIT_COUNT:
            return Fault(number, "not an Intel HEX record (':' and pairs of hexadecimal digits)");
        }
        // The line after an extended-linear-address record is stored as data
        // whatever its type.
        const std::uint32_t type = dataLineNext ? RECORD_TYPE_DATA : record.type;
        // Tests the effective type, so an end record directly after an extended-linear-address
        // record doesn't finish the scan: THexRecordReader would store that line as data and read
        // on.
        if (type == RECORD_TYPE_END) {
            return {};
        }
        dataLineNext = type == RECORD_TYPE_EXTENDED_LINEAR;
        // StoreData halves the length to count pairs: 5 gives 2 pairs, so only 4 bytes would be
        // stored.
        if (record.length % 2 != 0) {
            std::snprintf(text, sizeof text,
                          "odd record length %zu: the reader would drop its last byte",
                          static_cast<std::size_t>(record.length));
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
        // Only the run's first address is tested; a run that begins below PROGRAM_START doesn't
        // count, even if it reaches past it.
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
    if (const TDone loaded = TryLoadImageFile(path); !loaded) {
        imageCount = 0;
        return Fault(loaded.Problem().line, loaded.Problem().what);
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
