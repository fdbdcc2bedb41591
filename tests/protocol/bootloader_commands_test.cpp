/*
 * Runs the bootloader commands against a scripted link, with no device or real port. A test queues
 * reply bytes, sends one command, then compares the recorded bytes, ports and read calls with what
 * the frame rules demand. Most loops give each case its own link, so that queued replies and
 * recorded bytes cannot leak into the next one. Refused requests must leave the link untouched,
 * and unanswered ones must be sent once per attempt.
 */
#include "protocol/bootloader_commands.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/frame.h"
#include "support/frame_encoder.h"
#include "support/scripted_link.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The request frame expected for `payload`, built by hand from the frame rules.
Bytes Wire(const Bytes& payload)
{
    return EncodeFrame(payload);
}

// Two start bytes, the payload 02 00, its checksum and the end byte. The checksum brings the sum
// to zero in eight bits: 0x02 + 0x00 + 0xFE = 0x100.
const Bytes GOOD_ACK = {0x0F, 0x0F, 0x02, 0x00, 0xFE, 0x04};

// The link choice and the COM handle are globals that outlive a test, so they are saved and put
// back. The handle becomes 42 so that a command using it can be told from one given its own port
// number.
class CommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedUsb = UseUsbLink;
        savedPort = ComPortHandle;
        ComPortHandle = 42;
    }
    void TearDown() override
    {
        UseUsbLink = savedUsb;
        ComPortHandle = savedPort;
    }

    TScriptedLink link;
    // Must stay below link, which it refers to: members are built in this order and destroyed in
    // reverse.
    TScopedByteLink scoped{link};
    int savedUsb = 1;
    TComHandle savedPort = 0;
};

const Bytes DATA = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7};

Bytes Payload(Bytes head, const Bytes& data)
{
    head.insert(head.end(), data.begin(), data.end());
    return head;
}

// ---------------------------------------------------------------- writes

using WriteCommandTest = CommandTest;

TEST_F(WriteCommandTest, SendsTheRequestBytes)
{
    // The request fields are command, length, address, block size, unit width and attempts. The
    // payload carries the command, the length divided by the block size, the address low byte
    // first, then the data. Eight bytes in blocks of 2 at 0x10 thus give the count 4 and the
    // address bytes 10 00 00. The unit width is checked but not sent.
    struct Case {
        const char* name;
        WriteRequest request;
        Bytes payload;
    };
    const Case cases[] = {
        {"program block", {0x02, 8, 0x200, 8, 1, 4}, Payload({0x02, 0x01, 0x00, 0x02, 0x00}, DATA)},
        {"eeprom bytes", {0x05, 8, 0x80, 1, 1, 4}, Payload({0x05, 0x08, 0x80, 0x00, 0x00}, DATA)},
        {"24-bit address", {0x02, 8, 0xF00080, 8, 1, 4}, Payload({0x02, 0x01, 0x80, 0x00, 0xF0}, DATA)},
        {"last block of the addresses", {0x02, 8, 0xFFFFF8, 8, 1, 4},
         Payload({0x02, 0x01, 0xF8, 0xFF, 0xFF}, DATA)},
        {"command 0x07 accepted", {0x07, 8, 0x10, 2, 2, 4}, Payload({0x07, 0x04, 0x10, 0x00, 0x00}, DATA)},
        {"no data", {0x02, 0, 0x1234, 8, 1, 4}, {0x02, 0x00, 0x34, 0x12, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TScriptedLink fresh;
        TScopedByteLink use(fresh);
        fresh.QueueBytes(GOOD_ACK);
        // Success returns the request's data length and not the size of the reply, so a request
        // without data returns 0.
        EXPECT_EQ(SendWriteCommand(5, c.request, DATA.data()), c.request.length);
        EXPECT_EQ(fresh.Written(), Wire(c.payload));
        EXPECT_EQ(fresh.PortsSeen().front(), 5);
    }
}

TEST_F(WriteCommandTest, LongestWriteIsA255BytePayload)
{
    // Five header bytes and 250 data bytes make 255. The values run from 0 to 249, so the data
    // also contains bytes equal to the frame's own start and end bytes, which must not break the
    // frame.
    Bytes data(250);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i);
    }
    link.QueueBytes(GOOD_ACK);
    EXPECT_EQ(SendWriteCommand(0, {0x05, 250, 0x80, 1, 1, 4}, data.data()), 250);
    EXPECT_EQ(link.Written(), Wire(Payload({0x05, 0xFA, 0x80, 0x00, 0x00}, data)));
}

TEST_F(WriteCommandTest, ChecksInOrderAndSendsNothingOnFailure)
{
    struct Case {
        const char* name;
        WriteRequest request;
        int result;
    };
    // Cases with several faults pin the order of the checks: command, unit width, block size,
    // length limit, whole blocks, address. A block may end exactly at 0x1000000, so 0xFFFFF8 + 8
    // passes and 0xFFFFF9 + 8 does not. 0xFFFFFFFC + 8 is 4 in 32 bits, so a plain 32-bit sum
    // would look in range.
    const Case cases[] = {
        {"erase code", {0x03, 8, 0x200, 8, 1, 4}, ERR_BAD_COMMAND},
        {"version code, all else wrong too", {0x00, 251, 0, 0, 0, 4}, ERR_BAD_COMMAND},
        {"final code", {0x06, 8, 0x200, 8, 1, 4}, ERR_BAD_COMMAND},
        {"unit width 0, block 0", {0x02, 8, 0x200, 0, 0, 4}, ERR_UNIT_WIDTH_ZERO},
        {"unit width 3, length 251", {0x02, 251, 0x200, 8, 3, 4}, ERR_UNIT_WIDTH_TOO_LARGE},
        {"unit width 2, block 1", {0x02, 8, 0x200, 1, 2, 4}, ERR_BLOCK_TOO_SMALL},
        {"block 0", {0x02, 8, 0x200, 0, 1, 4}, ERR_BLOCK_TOO_SMALL},
        {"length 251", {0x05, 251, 0x80, 1, 1, 4}, ERR_LENGTH_TOO_LARGE},
        {"length 251, not a multiple either", {0x02, 251, 0x80, 8, 1, 4}, ERR_LENGTH_TOO_LARGE},
        {"length 12 of blocks of 8", {0x02, 12, 0x200, 8, 1, 4}, ERR_LENGTH_NOT_MULTIPLE},
        {"length 4 of blocks of 8", {0x02, 4, 0x200, 8, 1, 4}, ERR_LENGTH_NOT_MULTIPLE},
        // An address is never cut to its low 24 bits, which would name another one.
        {"bits above 23", {0x02, 8, 0xABF00080, 8, 1, 4}, ERR_ADDRESS_TOO_WIDE},
        {"0x1000100, which would arrive as 0x000100", {0x02, 8, 0x1000100, 8, 1, 4},
         ERR_ADDRESS_TOO_WIDE},
        {"a block that runs past 0xFFFFFF", {0x02, 8, 0xFFFFF9, 8, 1, 4}, ERR_ADDRESS_TOO_WIDE},
        {"a block that wraps the 32 bits", {0x02, 8, 0xFFFFFFFC, 8, 1, 4}, ERR_ADDRESS_TOO_WIDE},
        {"no data, past 0xFFFFFF", {0x02, 0, 0x1000000, 8, 1, 4}, ERR_ADDRESS_TOO_WIDE},
        {"length 251 before the address", {0x02, 251, 0x1000000, 8, 1, 4}, ERR_LENGTH_TOO_LARGE},
    };
    // Longer than the largest length tried, so even a request that was wrongly let through would
    // read inside the buffer.
    const Bytes data(255, 0x11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TScriptedLink fresh;
        TScopedByteLink use(fresh);
        EXPECT_EQ(SendWriteCommand(0, c.request, data.data()), c.result);
        EXPECT_TRUE(fresh.Written().empty());
        EXPECT_EQ(fresh.ReadCalls(), 0u);
    }
}

TEST_F(WriteCommandTest, PassesTheExchangeFailureOn)
{
    // Never answered: exactly `attempts` requests.
    EXPECT_EQ(SendWriteCommand(0, {0x02, 8, 0x200, 8, 1, 3}, DATA.data()), ERR_NO_ATTEMPTS_LEFT);
    // Every attempt repeats the complete frame unchanged, so three attempts leave three identical
    // copies on the link.
    const Bytes one = Wire(Payload({0x02, 0x01, 0x00, 0x02, 0x00}, DATA));
    Bytes three = one;
    three.insert(three.end(), one.begin(), one.end());
    three.insert(three.end(), one.begin(), one.end());
    EXPECT_EQ(link.Written(), three);

    TScriptedLink failing;
    TScopedByteLink use(failing);
    // A failing read is reported as ERR_LINK, which keeps a broken link apart from a device that
    // stays silent.
    failing.QueueReadFailure();
    EXPECT_EQ(SendWriteCommand(0, {0x05, 8, 0x80, 1, 1, 4}, DATA.data()), ERR_LINK);
}

// ---------------------------------------------------------------- others

using OtherCommandTest = CommandTest;

TEST_F(OtherCommandTest, EraseSendsCountAndAddress)
{
    struct Case {
        std::uint32_t address;
        Bytes payload;
    };
    // Unlike a write, an erase sends its count as given: 0x40 goes out as 0x40, followed by the
    // address, low byte first.
    const Case cases[] = {
        {0x1C0, {0x03, 0x40, 0xC0, 0x01, 0x00}},
        {0x200, {0x03, 0x40, 0x00, 0x02, 0x00}},
        {0x1FC0, {0x03, 0x40, 0xC0, 0x1F, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        TScriptedLink fresh;
        TScopedByteLink use(fresh);
        fresh.QueueBytes(GOOD_ACK);
        EXPECT_GE(SendEraseCommand(0, c.address, 0x40, 4), 0);
        EXPECT_EQ(fresh.Written(), Wire(c.payload));
    }
    // The links of the loop are out of scope, so the fixture's link is in use again; it has no
    // reply queued, and both attempts are spent.
    EXPECT_EQ(SendEraseCommand(0, 0x200, 0x40, 2), ERR_NO_ATTEMPTS_LEFT);
    EXPECT_EQ(link.Written().size(), 2 * Wire({0x03, 0x40, 0x00, 0x02, 0x00}).size());
}

TEST_F(OtherCommandTest, EraseRefusesBytesPastTheRequestAddresses)
{
    // The first address is one too high, since 0xFFFFC1 + 0x40 is 0x1000001. The last would wrap
    // to 0x30 in 32 bits and seem valid.
    for (const std::uint32_t address : {0xFFFFC1u, 0x1000200u, 0xFFFFFFF0u}) {
        SCOPED_TRACE(address);
        TScriptedLink fresh;
        TScopedByteLink use(fresh);
        EXPECT_EQ(SendEraseCommand(0, address, 0x40, 4), ERR_ADDRESS_TOO_WIDE);
        EXPECT_TRUE(fresh.Written().empty());
    }
    link.QueueBytes(GOOD_ACK);
    EXPECT_GE(SendEraseCommand(0, 0xFFFFC0, 0x40, 4), 0);
    EXPECT_EQ(link.Written(), Wire({0x03, 0x40, 0xC0, 0xFF, 0xFF}));
}

TEST_F(OtherCommandTest, ReadVersionCountsTheReplyOnTheComPortHandle)
{
    struct Case {
        const char* name;
        Bytes reply;
        int result;
    };
    // The result counts the bytes between the start and end bytes, checksum included: 01 03 00 00
    // FC gives 5. An empty frame gives 0, which is still an answer and not a failure.
    const Case cases[] = {
        {"four bytes", {0x0F, 0x0F, 0x01, 0x03, 0x00, 0x00, 0xFC, 0x04}, 5},
        {"empty reply", {0x0F, 0x0F, 0x04}, 0},
        {"silent", {}, ERR_NO_ATTEMPTS_LEFT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TScriptedLink fresh;
        TScopedByteLink use(fresh);
        fresh.QueueBytes(c.reply);
        EXPECT_EQ(ReadVersion(), c.result);
        // Only silence causes repeats; the empty reply must end the exchange after one request.
        const int requests = c.result < 0 ? COMMAND_ATTEMPTS : 1;
        EXPECT_EQ(fresh.Written().size(), requests * Wire({0x00, 0x02}).size());
        EXPECT_EQ(Bytes(fresh.Written().begin(), fresh.Written().begin() + 6), Wire({0x00, 0x02}));
        for (TComHandle port : fresh.PortsSeen()) {
            EXPECT_EQ(port, 42);
        }
    }
}

// Laid out like a write of one 0xFF byte at address 0, but SendWriteCommand refuses command 0x06,
// so it can only go out through this function.
TEST_F(OtherCommandTest, FinalizeSendsItsSixBytes)
{
    link.QueueBytes(GOOD_ACK);
    EXPECT_EQ(SendFinalize(), 3);  // the acknowledgement and its checksum
    EXPECT_EQ(link.Written(), Wire({0x06, 0x01, 0x00, 0x00, 0x00, 0xFF}));
    EXPECT_EQ(link.PortsSeen().front(), 42);
}

TEST_F(OtherCommandTest, EnterTextGoesFramedOverUsb)
{
    UseUsbLink = 1;
    link.QueueBytes(GOOD_ACK);  // must not be read: the text is never answered
    EXPECT_EQ(SendEnterBootloader(), 0);
    const Bytes text = {'#', 'K', 'o', 'r', 'v', 'a', 't', 'F', 'L', 'A', 'S', 'H', 0x0D, 0x0A};
    EXPECT_EQ(link.Written(), Wire(text));
    EXPECT_EQ(link.ReadCalls(), 0u);
    EXPECT_TRUE(link.RawWrites().empty());
    // The USB path passes port 0 and must not pick up the COM handle, which is 42 here.
    for (TComHandle port : link.PortsSeen()) {
        EXPECT_EQ(port, 0);
    }

    TScriptedLink failing;
    TScopedByteLink use(failing);
    failing.FailWritesFrom(0);
    // A caller cannot learn from this 0 whether the text was sent; only a later command that
    // expects a reply can show it.
    EXPECT_EQ(SendEnterBootloader(), 0);  // the failure is not reported
}

TEST_F(OtherCommandTest, EnterTextGoesBareOverTheComPort)
{
    UseUsbLink = 0;
    // The bare text bypasses the framed writes, and the raw write's own result comes back: 14
    // bytes here, and -1 below when that write fails.
    EXPECT_EQ(SendEnterBootloader(), 14);
    ASSERT_EQ(link.RawWrites().size(), 1u);
    EXPECT_EQ(link.RawWrites()[0],
              (Bytes{'#', 'K', 'o', 'r', 'v', 'a', 't', 'F', 'L', 'A', 'S', 'H', 0x0D, 0x0A}));
    EXPECT_TRUE(link.Written().empty());
    EXPECT_EQ(link.PortsSeen(), std::vector<TComHandle>{42});

    link.SetRawResult(-1);
    EXPECT_EQ(SendEnterBootloader(), -1);
}

}  // namespace
