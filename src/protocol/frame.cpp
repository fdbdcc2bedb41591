#include "protocol/frame.h"

#include <array>
#include <cstddef>

namespace {

bool NeedsEscape(std::uint8_t value)
{
    return value == FRAME_START || value == FRAME_ESCAPE || value == FRAME_END;
}

// Sends `value`, escaped when it is one of the framing bytes.
bool WriteEscaped(TComHandle port, std::uint8_t value)
{
    if (NeedsEscape(value) && LinkWriteByte(port, FRAME_ESCAPE) != LINK_BYTE_SENT) {
        return false;
    }
    return LinkWriteByte(port, value) == LINK_BYTE_SENT;
}

// One read, mapped to the frame layer's codes: 0 with a byte, else the code.
int ReadOne(TComHandle port, std::uint8_t* value)
{
    const int got = LinkReadByte(port, value);
    if (got == LINK_BYTE_STORED) {
        return 0;
    }
    return got == LINK_NO_BYTE ? ERR_NO_BYTE : ERR_LINK;
}

// Transact's copy of the request: requestLength is 16 bits, so any request
// fits, and the reply may overwrite the caller's buffer between attempts.
std::array<std::uint8_t, 0xFFFF> requestCopy;

}  // namespace

int SendFrame(TComHandle port, const std::uint8_t* payload, std::uint16_t length)
{
    if (LinkWriteByte(port, FRAME_START) != LINK_BYTE_SENT ||
        LinkWriteByte(port, FRAME_START) != LINK_BYTE_SENT) {
        return ERR_LINK;
    }
    std::uint8_t sum = 0;
    for (std::uint16_t i = 0; i < length; ++i) {
        sum = static_cast<std::uint8_t>(sum + payload[i]);
        if (!WriteEscaped(port, payload[i])) {
            return ERR_LINK;
        }
    }
    const auto checksum = static_cast<std::uint8_t>(0x100 - sum);
    if (!WriteEscaped(port, checksum) || LinkWriteByte(port, FRAME_END) != LINK_BYTE_SENT) {
        return ERR_LINK;
    }
    return length;
}

int ReceiveFrame(TComHandle port, std::uint8_t* buffer, std::uint16_t capacity)
{
    int startsNeeded = 2;
    int dropped = 0;  // bytes hunted past or lost with an abandoned body
    std::uint8_t value = 0;
    for (;;) {
        // Hunt for a start pair.
        while (startsNeeded > 0) {
            if (dropped >= MAX_HUNT_BYTES) {
                return ERR_NO_BYTE;
            }
            if (const int rc = ReadOne(port, &value); rc != 0) {
                return rc;
            }
            ++dropped;
            startsNeeded = value == FRAME_START ? startsNeeded - 1 : 2;
        }

        // A body.
        std::uint16_t stored = 0;
        std::uint8_t sum = 0;
        int bodyBytes = 0;
        for (;;) {
            if (const int rc = ReadOne(port, &value); rc != 0) {
                return rc;
            }
            ++bodyBytes;
            if (value == FRAME_END) {
                return sum == 0 ? stored : ERR_BAD_CHECKSUM;
            }
            if (value == FRAME_START) {
                // An unescaped start abandons the body and is the first of a new pair.
                startsNeeded = 1;
                dropped += bodyBytes;
                break;
            }
            if (value == FRAME_ESCAPE) {
                if (const int rc = ReadOne(port, &value); rc != 0) {
                    return rc;
                }
                ++bodyBytes;
            }
            if (stored == capacity) {
                return ERR_FRAME_TOO_LONG;
            }
            buffer[stored++] = value;
            sum = static_cast<std::uint8_t>(sum + value);
        }
    }
}

int Transact(TComHandle port, std::uint8_t* buffer, std::uint16_t requestLength,
             std::uint16_t capacity, std::uint16_t attempts)
{
    for (std::size_t i = 0; i < requestLength; ++i) {
        requestCopy[i] = buffer[i];
    }
    for (std::uint16_t left = attempts; left > 0; --left) {
        // After a failed attempt the device may still be answering it: a late
        // reply would be taken as this attempt's, and this attempt's own
        // reply as the next request's. So the line must be quiet first.
        if (left != attempts && LinkDrainUntilQuiet(port) < 0) {
            return ERR_LINK;
        }
        const int sent = SendFrame(port, requestCopy.data(), requestLength);
        if (sent < 0) {
            return sent;
        }
        const int received = ReceiveFrame(port, buffer, capacity);
        if (received != ERR_BAD_CHECKSUM && received != ERR_NO_BYTE) {
            // A reply to an earlier attempt may still be on its way (the one
            // taken may even have been that reply, this attempt's own still
            // to come): the next request must not take it as its own. Its
            // failure shows at the next send.
            if (left != attempts && received >= 0) {
                (void)LinkDrainUntilQuiet(port);
            }
            return received;
        }
    }
    return ERR_NO_ATTEMPTS_LEFT;
}
