#include "image/hex_record.h"

#include "image/image_table.h"

#include <algorithm>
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
    for (std::uint32_t k = 0; k < pairs; ++k) {
        std::size_t position = DATA_POSITION + 4 * static_cast<std::size_t>(k);
        if (position + 4 > line.size()) {
            break;  // the length claims more than the line holds
        }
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
