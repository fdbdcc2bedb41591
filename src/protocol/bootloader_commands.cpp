#include "protocol/bootloader_commands.h"

#include <array>
#include <cstdint>

#include "protocol/frame.h"

namespace {

// Each command's working buffer: holds the request, then receives the reply.
using WorkingBuffer = std::array<std::uint8_t, REPLY_CAPACITY>;

// Whether `count` bytes from `address` all lie within a request's addresses;
// no count of bytes is named by an address that wraps.
bool FitsRequestAddress(std::uint32_t address, std::uint32_t count)
{
    const std::uint64_t last = std::uint64_t{address} + (count == 0 ? 0 : count - 1);
    return last <= MAX_REQUEST_ADDRESS;
}

// Fills bytes 2 to 4, after the command and count, low byte first: 0x012345 goes out as 45 23 01.
void PutAddress(WorkingBuffer& buffer, std::uint32_t address)
{
    buffer[2] = static_cast<std::uint8_t>(address & 0xFF);
    buffer[3] = static_cast<std::uint8_t>((address >> 8) & 0xFF);
    buffer[4] = static_cast<std::uint8_t>((address >> 16) & 0xFF);
}

int CheckWriteRequest(const WriteRequest& request)
{
    if (request.command != CMD_WRITE_PROGRAM && request.command != CMD_WRITE_EEPROM &&
        request.command != CMD_WRITE_OTHER) {
        return ERR_BAD_COMMAND;
    }
    if (request.unitWidth == 0) {
        return ERR_UNIT_WIDTH_ZERO;
    }
    if (request.unitWidth > 2) {
        return ERR_UNIT_WIDTH_TOO_LARGE;
    }
    if (request.blockSize < request.unitWidth) {
        return ERR_BLOCK_TOO_SMALL;
    }
    if (request.length > MAX_WRITE_LENGTH) {
        return ERR_LENGTH_TOO_LARGE;
    }
    if (request.length % request.blockSize != 0) {
        return ERR_LENGTH_NOT_MULTIPLE;
    }
    if (!FitsRequestAddress(request.address, request.length)) {
        return ERR_ADDRESS_TOO_WIDE;
    }
    return 0;
}

}  // namespace

int SendWriteCommand(TComHandle port, const WriteRequest& request, const std::uint8_t* data)
{
    if (const int check = CheckWriteRequest(request); check != 0) {
        return check;
    }
    WorkingBuffer buffer{};
    buffer[0] = request.command;
    // Counts blocks, not bytes: a length of 128 in blocks of 64 gives 2. A length of zero passes
    // the check and sends just the five header bytes.
    buffer[1] = static_cast<std::uint8_t>(request.length / request.blockSize);
    PutAddress(buffer, request.address);
    // length <= 250, so the 5 + length bytes fit the 256-byte buffer.
    for (std::size_t i = 0; i < request.length; ++i) {
        buffer[5 + i] = data[i];
    }
    const int result = Transact(port, buffer.data(), static_cast<std::uint16_t>(5 + request.length),
                                REPLY_CAPACITY, request.attempts);
    return result < 0 ? result : request.length;
}

int SendEraseCommand(TComHandle port, std::uint32_t address, std::uint8_t count, std::uint8_t attempts)
{
    if (!FitsRequestAddress(address, count)) {
        return ERR_ADDRESS_TOO_WIDE;
    }
    WorkingBuffer buffer{};
    buffer[0] = CMD_ERASE_PROGRAM;
    buffer[1] = count;
    PutAddress(buffer, address);
    return Transact(port, buffer.data(), 5, REPLY_CAPACITY, attempts);
}

int ReadVersion()
{
    return ReadVersionReply(ComPortHandle, nullptr, 0);
}

int ReadVersionReply(TComHandle port, std::uint8_t* reply, int capacity)
{
    WorkingBuffer buffer{};
    buffer[0] = CMD_READ_VERSION;
    buffer[1] = 0x02;
    const int result = Transact(port, buffer.data(), 2, REPLY_CAPACITY, COMMAND_ATTEMPTS);
    // A negative result ends the loop at once, and a capacity of 0 leaves the reply pointer
    // unused, which is why ReadVersion can pass null.
    for (int i = 0; i < result && i < capacity && i < REPLY_CAPACITY; ++i) {
        reply[i] = buffer[static_cast<std::size_t>(i)];
    }
    return result;
}

int SendFinalize()
{
    return SendFinalize(ComPortHandle);
}

int SendFinalize(TComHandle port)
{
    WorkingBuffer buffer{CMD_FINALIZE, 0x01, 0x00, 0x00, 0x00, 0xFF};
    return Transact(port, buffer.data(), 6, REPLY_CAPACITY, COMMAND_ATTEMPTS);
}

long SendEnterBootloader()
{
    if (UseUsbLink != 0) {
        // Over USB the bootloader takes the text as a frame; it never answers it.
        SendFrame(0, ENTER_BOOTLOADER_TEXT, ENTER_BOOTLOADER_LENGTH);
        return 0;
    }
    return LinkWriteRaw(ComPortHandle, ENTER_BOOTLOADER_TEXT, ENTER_BOOTLOADER_LENGTH);
}
