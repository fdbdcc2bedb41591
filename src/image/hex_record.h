#pragma once
// The Intel HEX record rules that both image readers share: a line is taken
// apart by fixed character positions (length 1-2, offset 3-6, type 7-8, data
// from 9, two characters a byte), its bytes are appended to the image table in
// pairs, and the checksum is never read. The readers differ only in where
// their lines come from and in what they check before handing a line over.
//
// Decisions on input the rules leave open:
// - A field is read like "%x" reads its characters: the leading hexadecimal
//   digits, up to the first other character; 0 when there are none.
// - A position past the line's end reads as the end of the text, like a
//   terminator would: a short line's fields hold only what the line has, and
//   the full address (upper digits followed by offset, one eight-character
//   text) stops at the first missing character.
// - A data pair is stored only when all four of its characters lie within the
//   line. A length that claims more data than the line holds stores the pairs
//   the line has and no more: nothing past the line is read, and no byte is
//   invented for what is missing.
// - Only the first LINE_BUFFER_LENGTH characters of a line are taken apart;
//   the rest of a longer line is ignored (the file reader never hands over
//   more, since it reads at most that many at a time).

#include <cstddef>
#include <cstdint>
#include <string_view>

// The characters a line buffer holds (its terminator aside).
inline constexpr std::size_t LINE_BUFFER_LENGTH = 399;

// Where a record's fields stand in its line, and the record types the rules
// act on (every other type stores nothing).
inline constexpr std::size_t RECORD_LENGTH_POSITION = 1;
inline constexpr std::size_t RECORD_OFFSET_POSITION = 3;
inline constexpr std::size_t RECORD_TYPE_POSITION = 7;
inline constexpr std::size_t RECORD_DATA_POSITION = 9;
inline constexpr std::uint32_t RECORD_TYPE_DATA = 0;
inline constexpr std::uint32_t RECORD_TYPE_END = 1;
inline constexpr std::uint32_t RECORD_TYPE_EXTENDED_LINEAR = 4;
// Data records that start exactly here store nothing (0x30000, not
// 0x300000: the configuration region is stored like any other).
inline constexpr std::uint32_t RECORD_SKIPPED_ADDRESS = 0x30000;

// The value of one hexadecimal digit (either case), -1 for any other character.
int HexDigit(char c);

// The field of `count` (at most 8) characters at `position` of `line`, read
// as the rules read every field (see above). Reads nothing outside `line`.
std::uint32_t ReadRecordField(std::string_view line, std::size_t position, std::size_t count);

enum class TRecordResult {
    CONTINUE,    // go on with the next line
    END_RECORD,  // an end-of-file record: the read ends here
    TABLE_FULL,  // a pair brought imageCount to MAX_IMAGE_ENTRIES; it is now 0
};

// The per-call state of one read: the line number, the upper address digits
// and whether the next line is the data line of an extended-linear-address
// record. A fresh reader starts at line 0 with upper digits "0000".
class THexRecordReader {
public:
    // Takes one line (without its line end), adds 1 to the line number and
    // applies the record rules: may append pairs to ImageTable and raise
    // imageCount, or set imageCount to 0 (TABLE_FULL). Reads nothing outside
    // `line`.
    TRecordResult ReadLine(std::string_view line);
    // True when the next line is the one after an extended-linear-address
    // record: it is stored as data whatever its type, and the file reader does
    // not examine its first character.
    bool ExpectsDataLine() const { return dataLineNext_; }
    // Lines taken so far (the number of the last line taken).
    std::int32_t LineNumber() const { return lineNumber_; }

private:
    TRecordResult StoreData(std::string_view line);

    std::int32_t lineNumber_ = 0;
    char upperDigits_[4] = {'0', '0', '0', '0'};
    bool dataLineNext_ = false;
};
