#pragma once
// The requests the host makes of the device's bootloader, each one frame
// payload exchanged through Transact, and the enter-bootloader text sent
// before them. Multi-byte values go out little-endian, addresses as three
// bytes. No command looks at the reply's bytes, only at Transact's result;
// the frame codes -1 to -5 pass through unchanged.

#include <cstdint>

#include "link/byte_link.h"

inline constexpr std::uint8_t CMD_READ_VERSION = 0x00, CMD_WRITE_PROGRAM = 0x02,
    CMD_ERASE_PROGRAM = 0x03, CMD_WRITE_EEPROM = 0x05, CMD_FINALIZE = 0x06;
// Accepted as a write command by SendWriteCommand; nothing sends it.
inline constexpr std::uint8_t CMD_WRITE_OTHER = 0x07;

inline constexpr int REPLY_CAPACITY = 256, MAX_WRITE_LENGTH = 250, COMMAND_ATTEMPTS = 4;

// Their names and meanings: protocol/result_codes.h.
inline constexpr int ERR_BAD_COMMAND = -6, ERR_BLOCK_TOO_SMALL = -7, ERR_LENGTH_TOO_LARGE = -8,
    ERR_LENGTH_NOT_MULTIPLE = -9, ERR_UNIT_WIDTH_ZERO = -10, ERR_UNIT_WIDTH_TOO_LARGE = -11;
// A request names 24-bit addresses. One whose bytes reach past the last is
// refused rather than cut to its low bits, which would name another address
// (0x1000100 would arrive as 0x000100, in the bootloader's own area).
inline constexpr std::uint32_t MAX_REQUEST_ADDRESS = 0xFFFFFF;
inline constexpr int ERR_ADDRESS_TOO_WIDE = -12;

// "#KorvatFLASH" CR LF: 14 bytes, no terminating zero on the wire.
inline constexpr std::uint8_t ENTER_BOOTLOADER_TEXT[] = {'#', 'K', 'o', 'r', 'v', 'a', 't',
                                                        'F', 'L', 'A', 'S', 'H', 0x0D, 0x0A};
inline constexpr int ENTER_BOOTLOADER_LENGTH = sizeof ENTER_BOOTLOADER_TEXT;

// One write command; read, never changed, by SendWriteCommand.
struct WriteRequest {
    std::uint8_t command;    // 0x02, 0x05 or 0x07
    std::uint8_t length;     // data bytes: at most MAX_WRITE_LENGTH, a multiple of blockSize
    std::uint32_t address;   // with length, at most MAX_REQUEST_ADDRESS + 1
    std::uint8_t blockSize;  // not below unitWidth; the request carries length / blockSize
    std::uint8_t unitWidth;  // 1 or 2; checked, not sent
    std::uint16_t attempts;  // handed to Transact
};

// Checks `request` (command, unit width zero, unit width above 2, block size,
// length above 250, length not a multiple, bytes past MAX_REQUEST_ADDRESS, in
// that order; nothing is sent on failure: -6 to -12), then sends command,
// blocks, 3 address bytes and the `length` bytes at `data`. Returns `length`,
// a check code or Transact's code.
int SendWriteCommand(TComHandle port, const WriteRequest& request, const std::uint8_t* data);

// Asks the device to erase `count` bytes from `address`: payload 0x03, count,
// 3 address bytes. Returns the reply's stored count (zero or more) or
// Transact's negative code; ERR_ADDRESS_TOO_WIDE, with nothing sent, when the
// bytes reach past MAX_REQUEST_ADDRESS.
int SendEraseCommand(TComHandle port, std::uint32_t address, std::uint8_t count, std::uint8_t attempts);

// Sends 0x00 0x02 on ComPortHandle with COMMAND_ATTEMPTS attempts. Returns
// Transact's result: the stored count (5 for a good version reply) or a code.
int ReadVersion();
// ReadVersion on `port`, that also copies the reply's stored bytes (at most
// `capacity`; none when the result is not positive) to `reply`, for a front
// end that shows them. `reply` may be null when `capacity` is 0.
int ReadVersionReply(TComHandle port, std::uint8_t* reply, int capacity);

// Sends 0x06 0x01 0x00 0x00 0x00 0xFF on `port` (ComPortHandle when none is
// given) with COMMAND_ATTEMPTS attempts. Returns Transact's result.
int SendFinalize();
int SendFinalize(TComHandle port);

// Sends ENTER_BOOTLOADER_TEXT and awaits no reply. On USB (UseUsbLink set) as
// one frame with port 0; returns 0 whatever the send gave. On the COM path as
// the 14 bare bytes in one raw write to ComPortHandle; returns the count the
// port accepted (-1 when it refused).
long SendEnterBootloader();
