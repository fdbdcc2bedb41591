// SHA-256 against the published test vectors, whatever the split of the
// message into updates (a block boundary inside an update is where a
// hand-written hash usually goes wrong).

#include "image/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TVector {
    const char* name;
    std::string message;
    const char* digest;
};

const TVector VECTORS[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits, padding spills into a second block",
     "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits", "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"a million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, PublishedVectorsInOneUpdate)
{
    for (const TVector& v : VECTORS) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(Sha256Hex(v.message), v.digest);
    }
}

TEST(Sha256, PublishedVectorsInPiecesOfEverySmallSize)
{
    for (const TVector& v : VECTORS) {
        if (v.message.size() > 1000) {
            continue;
        }
        for (std::size_t piece = 1; piece <= 65; ++piece) {
            SCOPED_TRACE(std::string(v.name) + ", pieces of " + std::to_string(piece));
            TSha256 hash;
            for (std::size_t at = 0; at < v.message.size(); at += piece) {
                hash.Update(std::string_view(v.message).substr(at, piece));
            }
            EXPECT_EQ(DigestHex(hash.Finish()), v.digest);
        }
    }
}

}  // namespace
