#pragma once
// Frames and transactions: the request/reply framing of the bootloader
// protocol, the same in both directions.
//
// On the wire: FRAME_START twice, the payload, the checksum byte, FRAME_END.
// Payload and checksum bytes of value 0x04, 0x05 or 0x0F are preceded by
// FRAME_ESCAPE. The checksum is (256 - sum of the payload bytes) mod 256, so
// payload and checksum add up to 0. A received frame yields its payload
// followed by its checksum byte.
//
// Bytes move one at a time through LinkWriteByte / LinkReadByte; this layer
// adds no timing of its own, so every wait is the link's (150 ms per refill on
// USB, and the drain between attempts). Results: zero or more is success, a
// negative value is one of the codes below. One exchange at a time (Transact keeps a private copy of the request).

#include <cstdint>

#include "link/byte_link.h"

inline constexpr std::uint8_t FRAME_START = 0x0F, FRAME_ESCAPE = 0x05, FRAME_END = 0x04;

// Their names and meanings: protocol/result_codes.h.
inline constexpr int ERR_LINK = -1, ERR_NO_BYTE = -2, ERR_FRAME_TOO_LONG = -3,
                     ERR_BAD_CHECKSUM = -4, ERR_NO_ATTEMPTS_LEFT = -5;

// The most bytes ReceiveFrame drops while hunting for a start pair (start
// bytes and the bytes of abandoned bodies included) before it gives up with
// ERR_NO_BYTE, so a line that never goes quiet cannot hold it forever. The
// largest reply fits in 2 + 2 x 256 + 1 = 515 wire bytes; 4096 lets a hunt
// skip several stale replies of earlier attempts and still ends after about
// 4.3 s of line time at 9600 baud.
inline constexpr int MAX_HUNT_BYTES = 4096;

// Sends `length` payload bytes from `payload` as one frame. Returns `length`,
// or ERR_LINK at the first byte the link refuses (the rest is not sent).
// Blocks only as long as the link's writes do.
int SendFrame(TComHandle port, const std::uint8_t* payload, std::uint16_t length);

// Receives one frame into `buffer` (payload and checksum byte, at most
// `capacity` bytes). Returns the stored count, or ERR_LINK, ERR_NO_BYTE (a
// byte was due and none came, or MAX_HUNT_BYTES dropped without a start pair),
// ERR_FRAME_TOO_LONG (nothing stored past `capacity`), ERR_BAD_CHECKSUM.
// Blocks for the link's wait on each read; on failure `buffer` keeps what was
// stored.
int ReceiveFrame(TComHandle port, std::uint8_t* buffer, std::uint16_t capacity);

// Sends the `requestLength`-byte request in `buffer` and receives the reply
// into `buffer`, up to `attempts` times while the reply is missing or fails
// its checksum; every attempt sends the request as it was on entry. Before
// each attempt after the first the link is drained (LinkDrainUntilQuiet), so
// a late reply to a failed attempt is never taken as a later one's, and a
// transaction that succeeded on a retry drains it once more before it
// returns, so the next request cannot take a reply still on its way. This
// costs at least one receive wait per retry; a clean transaction none. Returns the reply's stored
// count, ERR_LINK (a link failure, a failed drain included) or
// ERR_FRAME_TOO_LONG at once, or ERR_NO_ATTEMPTS_LEFT (nothing sent when
// `attempts` is 0).
int Transact(TComHandle port, std::uint8_t* buffer, std::uint16_t requestLength,
             std::uint16_t capacity, std::uint16_t attempts);
