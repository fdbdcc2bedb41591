#pragma once
// One Intel HEX record line, read two ways: by the record rules that fill the
// image table (below), and exactly, for the checks (ParseHexRecord, at the end).
//
// The record rules, which both image readers share: a line is taken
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

#include "image/image_run.h"
#include "image/memory_map.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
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

// The last address a stored byte may have. A request names 24-bit addresses
// (korvat::LAST_REQUEST_ADDRESS), and the passes send a run's byte in a
// write of RUN_BYTES from the run's first byte, which any byte may be: so a
// byte's write must fit below the limit with its padding.
inline constexpr std::uint32_t LAST_IMAGE_ADDRESS = korvat::LAST_REQUEST_ADDRESS - (RUN_BYTES - 1);

// Whether `count` bytes from `address` all lie at or below
// LAST_IMAGE_ADDRESS, so that every request that carries them names their
// own addresses. Counted without wrapping; no bytes always fit.
bool FitsRequestAddresses(std::uint32_t address, std::uint32_t count);
// Why a record of `count` bytes at `address` that does not fit is refused,
// and where its write would reach cut to 24 bits: "data record at
// 0x01000100 (4 bytes) reaches past 0xFFFFF8, the last address an 8-byte
// write can start at within a request's 24-bit addresses: cut to 24 bits,
// its write would reach 0x000100".
std::string BeyondRequestAddressesText(std::uint32_t address, std::uint32_t count);

enum class TRecordResult {
    CONTINUE,    // go on with the next line
    END_RECORD,  // an end-of-file record: the read ends here
    TABLE_FULL,  // a pair brought imageCount to MAX_IMAGE_ENTRIES; it is now 0
    // The record's bytes do not fit the request's addresses; nothing of it
    // is stored (RefusedRecord() says where it lies) and the read ends.
    ADDRESS_TOO_WIDE,
};

// Where a refused record lies: its first byte's full address and the bytes
// the record rules would store.
struct TRefusedRecord {
    std::uint32_t address = 0;
    std::uint32_t count = 0;
};

// The per-call state of one read: the line number, the upper address digits
// and whether the next line is the data line of an extended-linear-address
// record. A fresh reader starts at line 0 with upper digits "0000".
class THexRecordReader {
public:
    // Takes one line (without its line end), adds 1 to the line number and
    // applies the record rules: may append pairs to ImageTable and raise
    // imageCount, or set imageCount to 0 (TABLE_FULL). A record whose bytes
    // would lie past LAST_IMAGE_ADDRESS stores nothing and gives
    // ADDRESS_TOO_WIDE; the caller ends the read. Reads nothing outside
    // `line`.
    TRecordResult ReadLine(std::string_view line);
    // True when the next line is the one after an extended-linear-address
    // record: it is stored as data whatever its type, and the file reader does
    // not examine its first character.
    bool ExpectsDataLine() const { return dataLineNext_; }
    // Lines taken so far (the number of the last line taken).
    std::int32_t LineNumber() const { return lineNumber_; }
    // The record the last ADDRESS_TOO_WIDE refused.
    const TRefusedRecord& RefusedRecord() const { return refused_; }

private:
    TRecordResult StoreData(std::string_view line);

    TRefusedRecord refused_;
    std::int32_t lineNumber_ = 0;
    char upperDigits_[4] = {'0', '0', '0', '0'};
    bool dataLineNext_ = false;
};

// The exact reading of one record line, for the checks the readers do not
// make (the firmware check, the strict reader, `info`'s warnings): ':' and
// then pairs of hexadecimal digits, namely the length byte, the offset's two
// bytes, the type, `length` data bytes and the checksum, which makes the sum
// of all of them 0 modulo 256. The record rules above never use it.

// The characters of an empty record, ":LLOOOOTTCC".
inline constexpr std::size_t EMPTY_RECORD_CHARACTERS = 11;

// Why a line is not a sound record: the first fault in this order.
enum class TRecordFault {
    NONE,
    EMPTY,             // the line has no characters
    NO_START_CODE,     // its first character is not ':'
    NOT_HEX,           // a later character is not a hexadecimal digit (see `column`)
    TOO_SHORT,         // fewer characters than an empty record
    ODD_DIGIT_COUNT,   // the digits after the first character do not make whole pairs
    LENGTH_MISMATCH,   // the length byte does not match the data pairs the line holds
    BAD_CHECKSUM,      // the checksum is not the one the record's bytes need
};

// Whether the first character must be ':'. The readers never look at it in
// a memo line, nor in the line after an extended-linear-address record, so a
// check of what they store takes any character there.
enum class TStartCode { REQUIRED, ANY };

struct THexRecord {
    TRecordFault fault = TRecordFault::NONE;
    std::size_t column = 0;          // NOT_HEX: the 1-based column of the first such character
    // Set when the line holds at least EMPTY_RECORD_CHARACTERS characters,
    // all but the first hexadecimal (fault ODD_DIGIT_COUNT and after).
    std::uint8_t length = 0;
    // Set when the fault is BAD_CHECKSUM or NONE.
    std::uint16_t offset = 0;
    std::uint8_t type = 0;
    std::array<std::uint8_t, 255> data{};  // the first `length` are the record's data
    std::uint8_t checksum = 0;             // as the record holds it
    std::uint8_t expectedChecksum = 0;     // what its other bytes need
};

// Takes `line` (without its line end) apart as one record. Reads nothing
// outside `line`; a line of any length is read whole.
THexRecord ParseHexRecord(std::string_view line, TStartCode startCode = TStartCode::REQUIRED);
