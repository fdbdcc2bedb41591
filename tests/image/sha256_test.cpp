// SHA-256 against the published test vectors (FIPS 180-4 examples, the
// padding edges at 55, 56 and 64 bytes, a message longer than one block
// that is not a multiple of it), and the image digest's rules: line numbers
// do not count, addresses, values and order do; without added files the
// image is named by the embedded file's digest.

#include "image/embedded_image.h"
#include "image/image_digest.h"
#include "image/sha256.h"
#include "image_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The input is a std::string, so its length travels with it and no terminator is hashed. The
// digest is written in lower-case hex, as Sha256Hex must return it.
struct TDigestCase {
    const char* name;
    std::string input;
    const char* digest;
};

class Sha256Vectors : public ::testing::TestWithParam<TDigestCase> {};

TEST_P(Sha256Vectors, MatchesThePublishedDigest)
{
    const TDigestCase& c = GetParam();
    EXPECT_EQ(Sha256Hex(reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size()),
              c.digest);
}

// Padding adds one byte and an eight-byte length. 55 bytes thus fill one 64-byte block exactly (55
// + 1 + 8), 56 spill into a second, and 64 need a further block for padding alone. The million
// bytes are 15625 whole blocks, so they end the same way.
INSTANTIATE_TEST_SUITE_P(
    Published, Sha256Vectors,
    ::testing::Values(
        TDigestCase{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        TDigestCase{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        TDigestCase{"TwoBlocks448Bits",
                    "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        TDigestCase{"FourBlocks896Bits",
                    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmno"
                    "pqklmnopqrlmnopqrsmnopqrstnopqrstu",
                    "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        TDigestCase{"FiftyFiveBytes", std::string(55, 'a'),
                    "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        TDigestCase{"FiftySixBytes", std::string(56, 'a'),
                    "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        TDigestCase{"SixtyFourBytes", std::string(64, 'a'),
                    "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        TDigestCase{"MillionA", std::string(1000000, 'a'),
                    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const ::testing::TestParamInfo<TDigestCase>& info) { return std::string(info.param.name); });

// These tests write ImageTable and imageCount directly, without a reader, and rely on the fixture
// for a zeroed start.
class ImageTableDigest : public TImageTableTest {};

// A count of 0 feeds no bytes to the hash. The expected side also requires Sha256Hex to accept a
// null pointer with length 0.
TEST_F(ImageTableDigest, AnEmptyTableIsTheDigestOfNothing)
{
    EXPECT_EQ(ImageTableSha256Hex(), Sha256Hex(nullptr, 0));
}

TEST_F(ImageTableDigest, HashesAddressAndValueOfEachEntryInOrder)
{
    ImageTable[0] = {0x00F00081, 0xAB, 7};
    imageCount = 1;
    const std::uint8_t expected[] = {0x81, 0x00, 0xF0, 0x00, 0xAB};
    EXPECT_EQ(ImageTableSha256Hex(), Sha256Hex(expected, sizeof expected));
}

TEST_F(ImageTableDigest, LineNumbersDoNotCountButOrderDoes)
{
    ImageTable[0] = {0x200, 0x11, 1};
    ImageTable[1] = {0x201, 0x22, 1};
    imageCount = 2;
    const std::string first = ImageTableSha256Hex();

    // Only the lines change here, so the digest must stay equal; the swap below keeps the same
    // entries and changes only their order.
    ImageTable[0].line = 40;
    ImageTable[1].line = 41;
    EXPECT_EQ(ImageTableSha256Hex(), first);

    std::swap(ImageTable[0], ImageTable[1]);
    EXPECT_NE(ImageTableSha256Hex(), first);
}

TEST_F(ImageTableDigest, EntriesBeyondTheCountAreLeftOut)
{
    ImageTable[0] = {0x200, 0x11, 1};
    ImageTable[1] = {0x201, 0x22, 1};
    imageCount = 2;
    const std::string two = ImageTableSha256Hex();
    // The slot is filled but the count stays 2. Entries left behind the count, as after a read
    // that hit the limit, must not alter the digest.
    ImageTable[2] = {0x202, 0x33, 2};
    EXPECT_EQ(ImageTableSha256Hex(), two);
}

// The single entry makes the table differ from the embedded image. With false the digest must
// ignore the table, with true it must come from it, and the covers text must tell the two apart.
TEST_F(ImageTableDigest, WithoutAddedFilesIsTheEmbeddedFilesDigest)
{
    ImageTable[0] = {0x200, 0x11, 1};
    imageCount = 1;
    EXPECT_EQ(ImageDigest(false).sha256, EmbeddedImageSha256());
    EXPECT_EQ(ImageDigest(true).sha256, ImageTableSha256Hex());
    EXPECT_NE(ImageDigest(false).covers, ImageDigest(true).covers);
}

}  // namespace
