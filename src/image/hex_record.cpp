#include "image/hex_record.h"

#include "image/image_table.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

constexpr std::size_t LENGTH_POSITION = RECORD_LENGTH_POSITION;
constexpr std::size_t OFFSET_POSITION = RECORD_OFFSET_POSITION;
constexpr std::size_t TYPE_POSITION = RECORD_TYPE_POSITION;
constexpr std::size_t DATA_POSITION = RECORD_DATA_POSITION;

constexpr std::uint32_t TYPE_DATA = RECORD_TYPE_DATA;
constexpr std::uint32_t TYPE_END = RECORD_TYPE_END;
constexpr std::uint32_t TYPE_EXTENDED_LINEAR = RECORD_TYPE_EXTENDED_LINEAR;
constexpr std::uint32_t SKIPPED_ADDRESS = RECORD_SKIPPED_ADDRESS;

// Copies `count` characters of `line` from `position` into `out`; a position
// past the line's end reads as '\0'.
void CopyField(std::string_view line, std::size_t position, std::size_t count, char* out)
{
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = position + i < line.size() ? line[position + i] : '\0';
    }
}

// The leading hexadecimal digits of text[0..count), 0 when there are none.
// count is at most 8, so the value fits.
std::uint32_t ScanHex(const char* text, std::size_t count)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        int digit = HexDigit(text[i]);
        if (digit < 0) {
            break;
        }
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

std::uint32_t ReadField(std::string_view line, std::size_t position, std::size_t count)
{
    char text[8];
    CopyField(line, position, count, text);
    return ScanHex(text, count);
}

}  // namespace

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool FitsRequestAddresses(std::uint32_t address, std::uint32_t count)
{
    // No bytes are placed nowhere.
    return count == 0 || std::uint64_t{address} + count - 1 <= LAST_IMAGE_ADDRESS;
}

std::string BeyondRequestAddressesText(std::uint32_t address, std::uint32_t count)
{
    // The first address of the record's writes that has no 24-bit name of
    // its own, and the one a request cut to 24 bits would name instead.
    const std::uint32_t beyond = address > korvat::LAST_REQUEST_ADDRESS
                                     ? address
                                     : korvat::LAST_REQUEST_ADDRESS + 1;
    char text[240];
    std::snprintf(text, sizeof text,
                  "data record at 0x%08X (%u bytes) reaches past 0x%06X, the last address an "
                  "%d-byte write can start at within a request's 24-bit addresses: cut to 24 "
                  "bits, its write would reach 0x%06X",
                  static_cast<unsigned>(address), static_cast<unsigned>(count),
                  static_cast<unsigned>(LAST_IMAGE_ADDRESS), RUN_BYTES,
                  static_cast<unsigned>(beyond & korvat::LAST_REQUEST_ADDRESS));
    return text;
}

TRecordResult THexRecordReader::ReadLine(std::string_view line)
{
    // A file of billions of lines must not overflow the count; past the
    // limit every line carries the last number.
    if (lineNumber_ < std::numeric_limits<std::int32_t>::max()) {
        ++lineNumber_;
    }
    line = line.substr(0, std::min(line.size(), LINE_BUFFER_LENGTH));
    if (dataLineNext_) {
        // The line after an extended-linear-address record is data, whatever
        // its own type field says; that field is not read.
        dataLineNext_ = false;
        return StoreData(line);
    }
    std::uint32_t type = ReadField(line, TYPE_POSITION, 2);
    if (type == TYPE_EXTENDED_LINEAR) {
        CopyField(line, DATA_POSITION, 4, upperDigits_);
        dataLineNext_ = true;
        return TRecordResult::CONTINUE;
    }
    if (type == TYPE_END) {
        return TRecordResult::END_RECORD;
    }
    if (type != TYPE_DATA) {
        // Types 2, 3, 5 and the rest store nothing and keep the upper digits.
        return TRecordResult::CONTINUE;
    }
    return StoreData(line);
}

TRecordResult THexRecordReader::StoreData(std::string_view line)
{
    char addressText[8];
    for (std::size_t i = 0; i < 4; ++i) {
        addressText[i] = upperDigits_[i];
    }
    CopyField(line, OFFSET_POSITION, 4, addressText + 4);
    std::uint32_t address = ScanHex(addressText, 8);
    if (address == SKIPPED_ADDRESS) {
        return TRecordResult::CONTINUE;
    }
    std::uint32_t pairs = ReadField(line, LENGTH_POSITION, 2) / 2;
    // Only the pairs the line holds are stored.
    const std::size_t linePairs =
        line.size() >= DATA_POSITION ? (line.size() - DATA_POSITION) / 4 : 0;
    pairs = std::min(pairs, static_cast<std::uint32_t>(linePairs));
    if (!FitsRequestAddresses(address, 2 * pairs)) {
        // Stored, the record's bytes would be sent at their low 24 bits,
        // which name other addresses: the whole record is refused.
        refused_ = {address, 2 * pairs};
        return TRecordResult::ADDRESS_TOO_WIDE;
    }
    for (std::uint32_t k = 0; k < pairs; ++k) {
        std::size_t position = DATA_POSITION + 4 * static_cast<std::size_t>(k);
        // A count outside the table (only possible if something else wrote it)
        // counts as a full table rather than a write out of bounds.
        if (imageCount < 0 || imageCount > MAX_IMAGE_ENTRIES - 2) {
            imageCount = 0;
            return TRecordResult::TABLE_FULL;
        }
        for (std::size_t half = 0; half < 2; ++half) {
            ImageEntry& entry = ImageTable[imageCount];
            entry.address = address;
            entry.value = static_cast<std::uint16_t>(ReadField(line, position + 2 * half, 2));
            entry.line = lineNumber_;
            ++address;
            ++imageCount;
        }
        if (imageCount >= MAX_IMAGE_ENTRIES) {
            imageCount = 0;
            return TRecordResult::TABLE_FULL;
        }
    }
    return TRecordResult::CONTINUE;
}

THexRecord ParseHexRecord(std::string_view line, TStartCode startCode)
{
    THexRecord record;
    if (line.empty()) {
        record.fault = TRecordFault::EMPTY;
        return record;
    }
    if (startCode == TStartCode::REQUIRED && line[0] != ':') {
        record.fault = TRecordFault::NO_START_CODE;
        return record;
    }
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (HexDigit(line[i]) < 0) {
            record.fault = TRecordFault::NOT_HEX;
            record.column = i + 1;
            return record;
        }
    }
    if (line.size() < EMPTY_RECORD_CHARACTERS) {
        record.fault = TRecordFault::TOO_SHORT;
        return record;
    }
    // Every character from the second on is a digit now.
    auto byteAt = [line](std::size_t position) {
        return static_cast<std::uint8_t>(HexDigit(line[position]) * 16 + HexDigit(line[position + 1]));
    };
    record.length = byteAt(1);
    if ((line.size() - 1) % 2 != 0) {
        record.fault = TRecordFault::ODD_DIGIT_COUNT;
        return record;
    }
    if (line.size() != EMPTY_RECORD_CHARACTERS + 2 * static_cast<std::size_t>(record.length)) {
        record.fault = TRecordFault::LENGTH_MISMATCH;
        return record;
    }
    record.offset = static_cast<std::uint16_t>(byteAt(3) << 8 | byteAt(5));
    record.type = byteAt(7);
    unsigned sum = record.length + byteAt(3) + byteAt(5) + record.type;
    for (std::size_t k = 0; k < record.length; ++k) {
        record.data[k] = byteAt(RECORD_DATA_POSITION + 2 * k);
        sum += record.data[k];
    }
    record.checksum = byteAt(line.size() - 2);
    record.expectedChecksum = static_cast<std::uint8_t>((0x100 - (sum & 0xFF)) & 0xFF);
    if (record.checksum != record.expectedChecksum) {
        record.fault = TRecordFault::BAD_CHECKSUM;
    }
    return record;
}
