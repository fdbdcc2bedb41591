// The trace's reading of the wire: frames, escapes, bad checksums, broken
// frames and noise cut from one direction's bytes; and the words it uses for
// every request, reply and count of bytes.

#include "protocol/request_name.h"
#include "protocol/wire_decoder.h"
#include "run/byte_count.h"
#include "run/trace_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One expected item: its kind, its wire bytes, and (frames) its payload.
struct TItem {
    TWireItemKind kind;
    Bytes wire;
    Bytes payload;
};

struct TDecodeCase {
    const char* name;
    Bytes input;
    std::vector<TItem> items;
};

constexpr auto FRAME = TWireItemKind::FRAME;
constexpr auto BAD = TWireItemKind::BAD_CHECKSUM;
constexpr auto BROKEN = TWireItemKind::BROKEN;
constexpr auto NOISE = TWireItemKind::NOISE;

const TDecodeCase DECODE_CASES[] = {
    {"EmptyFrame", {0x0F, 0x0F, 0x04}, {{FRAME, {0x0F, 0x0F, 0x04}, {}}}},
    {"OneByteWithItsChecksum",
     {0x0F, 0x0F, 0x01, 0xFF, 0x04},
     {{FRAME, {0x0F, 0x0F, 0x01, 0xFF, 0x04}, {0x01}}}},
    {"EscapedStartInThePayload",
     {0x0F, 0x0F, 0x05, 0x0F, 0xF1, 0x04},
     {{FRAME, {0x0F, 0x0F, 0x05, 0x0F, 0xF1, 0x04}, {0x0F}}}},
    {"EscapedEndAsChecksum",
     {0x0F, 0x0F, 0xFC, 0x05, 0x04, 0x04},
     {{FRAME, {0x0F, 0x0F, 0xFC, 0x05, 0x04, 0x04}, {0xFC}}}},
    {"EscapedEscape",
     {0x0F, 0x0F, 0x05, 0x05, 0xFB, 0x04},
     {{FRAME, {0x0F, 0x0F, 0x05, 0x05, 0xFB, 0x04}, {0x05}}}},
    {"EscapeBeforeAPlainValueKeepsTheValue",
     {0x0F, 0x0F, 0x05, 0x41, 0xBF, 0x04},
     {{FRAME, {0x0F, 0x0F, 0x05, 0x41, 0xBF, 0x04}, {0x41}}}},
    {"BadChecksum",
     {0x0F, 0x0F, 0x01, 0xFE, 0x04},
     {{BAD, {0x0F, 0x0F, 0x01, 0xFE, 0x04}, {0x01}}}},
    {"LeadingNoiseAndALoneStart",
     {0x33, 0x0F, 0x22, 0x0F, 0x0F, 0x01, 0xFF, 0x04},
     {{NOISE, {0x33, 0x0F, 0x22}, {}}, {FRAME, {0x0F, 0x0F, 0x01, 0xFF, 0x04}, {0x01}}}},
    {"FourStartBytesStartOneFrame",
     {0x0F, 0x0F, 0x0F, 0x0F, 0x01, 0xFF, 0x04},
     {{BROKEN, {0x0F, 0x0F}, {}}, {FRAME, {0x0F, 0x0F, 0x01, 0xFF, 0x04}, {0x01}}}},
    {"ThreeStartBytesLoseTheFrame",
     {0x0F, 0x0F, 0x0F, 0x01, 0xFF, 0x04},
     {{BROKEN, {0x0F, 0x0F}, {}}, {NOISE, {0x0F, 0x01, 0xFF, 0x04}, {}}}},
    {"AbandonedBodyThenANewFrame",
     {0x0F, 0x0F, 0xAA, 0x0F, 0x0F, 0x01, 0xFF, 0x04},
     {{BROKEN, {0x0F, 0x0F, 0xAA}, {}}, {FRAME, {0x0F, 0x0F, 0x01, 0xFF, 0x04}, {0x01}}}},
    {"FrameCutShortByTheEndOfTheBytes",
     {0x0F, 0x0F, 0x03, 0x40, 0x05},
     {{BROKEN, {0x0F, 0x0F, 0x03, 0x40, 0x05}, {}}}},
    {"TrailingNoiseAndALoneStart",
     {0x0F, 0x0F, 0x04, 0x99, 0x0F},
     {{FRAME, {0x0F, 0x0F, 0x04}, {}}, {NOISE, {0x99, 0x0F}, {}}}},
    {"UnframedEnterText",
     {'#', 'K', 'o', 'r', 'v', 'a', 't', 'F', 'L', 'A', 'S', 'H', 0x0D, 0x0A},
     {{NOISE, {'#', 'K', 'o', 'r', 'v', 'a', 't', 'F', 'L', 'A', 'S', 'H', 0x0D, 0x0A}, {}}}},
    {"NothingAtAll", {}, {}},
};

class WireDecoding : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(WireDecoding, CutsTheBytesIntoItems)
{
    const TDecodeCase& c = GetParam();
    const std::vector<TWireItem> items = DecodeWire(c.input);
    ASSERT_EQ(items.size(), c.items.size());
    Bytes all;
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].kind, c.items[i].kind);
        EXPECT_EQ(items[i].wire, c.items[i].wire);
        EXPECT_EQ(items[i].payload, c.items[i].payload);
        all.insert(all.end(), items[i].wire.begin(), items[i].wire.end());
    }
    EXPECT_EQ(all, c.input) << "every byte is in exactly one item, in order";
}

INSTANTIATE_TEST_SUITE_P(Table, WireDecoding, ::testing::ValuesIn(DECODE_CASES),
                         [](const ::testing::TestParamInfo<TDecodeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(WireDecoder, EndlessNoiseComesInBoundedPieces)
{
    const std::vector<TWireItem> items = DecodeWire(Bytes(100, 0x55));
    ASSERT_EQ(items.size(), 4u);
    for (const TWireItem& item : items) {
        EXPECT_EQ(item.kind, TWireItemKind::NOISE);
        EXPECT_LE(item.wire.size(), TWireDecoder::MAX_NOISE);
    }
}

TEST(WireDecoder, NoiseWithLoneStartBytesStaysWithinItsBound)
{
    Bytes bytes;
    for (int i = 0; i < 50; ++i) {
        bytes.push_back(0x0F);
        bytes.push_back(0x22);
    }
    std::size_t total = 0;
    for (const TWireItem& item : DecodeWire(bytes)) {
        EXPECT_EQ(item.kind, TWireItemKind::NOISE);
        EXPECT_LE(item.wire.size(), TWireDecoder::MAX_NOISE);
        total += item.wire.size();
    }
    EXPECT_EQ(total, bytes.size());
}

TEST(WireDecoder, ABodyThatNeverEndsIsCalledBroken)
{
    Bytes bytes = {0x0F, 0x0F};
    bytes.insert(bytes.end(), TWireDecoder::MAX_BODY + 10, 0x11);
    const std::vector<TWireItem> items = DecodeWire(bytes);
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[0].kind, TWireItemKind::BROKEN);
    EXPECT_EQ(items[0].wire.size(), 2 + TWireDecoder::MAX_BODY + 1);
}

TEST(WireDecoder, FeedsAcrossCallsKeepTheirState)
{
    TWireDecoder decoder;
    std::vector<TWireItem> items;
    for (std::uint8_t byte : Bytes{0x0F, 0x0F, 0x05}) {
        decoder.Feed(byte, &items);
    }
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(decoder.Pending());
    for (std::uint8_t byte : Bytes{0x04, 0xFC, 0x04}) {
        decoder.Feed(byte, &items);
    }
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].payload, (Bytes{0x04}));
    EXPECT_FALSE(decoder.Pending());
}

struct TWordsCase {
    const char* name;
    Bytes payload;
    const char* words;
};

const TWordsCase REQUEST_CASES[] = {
    {"ReadVersion", {0x00, 0x02}, "CMD_READ_VERSION"},
    {"Erase", {0x03, 0x40, 0x00, 0x02, 0x00}, "CMD_ERASE_PROGRAM at 0x000200, 64 bytes"},
    {"WriteProgram",
     {0x02, 0x01, 0x08, 0x02, 0x00, 1, 2, 3, 4, 5, 6, 7, 8},
     "CMD_WRITE_PROGRAM at 0x000208, 8 bytes"},
    {"WriteEeprom",
     {0x05, 0x08, 0x80, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8},
     "CMD_WRITE_EEPROM at 0x000080, 8 bytes"},
    {"AddressUsesAllThreeBytes", {0x02, 0x00, 0x80, 0x00, 0xF0}, "CMD_WRITE_PROGRAM at 0xF00080, 0 bytes"},
    {"Finalize", {0x06, 0x01, 0x00, 0x00, 0x00, 0xFF}, "CMD_FINALIZE"},
    {"OtherWrite", {0x07, 0x01, 0x00, 0x01, 0x00, 9}, "write command 0x07 at 0x000100, 1 bytes"},
    {"EnterText",
     {'#', 'K', 'o', 'r', 'v', 'a', 't', 'F', 'L', 'A', 'S', 'H', 0x0D, 0x0A},
     "enter-bootloader text"},
    {"UnknownCommand", {0x42, 0x01, 0x02}, "command 0x42 (unknown), 3 bytes"},
    {"ShortErase", {0x03, 0x40}, "CMD_ERASE_PROGRAM, short: 2 bytes"},
    {"Empty", {}, "empty request"},
};

class RequestWords : public ::testing::TestWithParam<TWordsCase> {};

TEST_P(RequestWords, NameTheCommandItsAddressAndLength)
{
    EXPECT_EQ(DescribeRequest(GetParam().payload), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, RequestWords, ::testing::ValuesIn(REQUEST_CASES),
                         [](const ::testing::TestParamInfo<TWordsCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ReplyWords, ShowThePayloadAndShortenLongOnes)
{
    EXPECT_EQ(DescribeReply({}), "reply (empty)");
    EXPECT_EQ(DescribeReply({0x01, 0x03, 0x00, 0x00}), "reply 01 03 00 00");
    EXPECT_EQ(DescribeReply(Bytes(10, 0xAB)), "reply AB AB AB AB AB AB AB AB .. (10 bytes)");
}

TEST(Words, OneByteIsSingular)
{
    EXPECT_EQ(ByteCount(0), "0 bytes");
    EXPECT_EQ(ByteCount(1), "1 byte");
    EXPECT_EQ(ByteCount(4), "4 bytes");
}

}  // namespace
