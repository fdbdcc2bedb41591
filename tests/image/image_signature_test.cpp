// The signature check against signatures minisign made (signatures/, made
// by its make-signatures script): what each kind of damage is refused as,
// and what a good signature vouches for.

#include "image/image_signature.h"
#include "image/signed_image.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Follows a signed image from its bytes to its release name: TrustedKeys turns the given keys into
// a list, CheckImageSignature checks the file's bytes and a signature file against it, and
// ParseMinisignSignature and ReleaseOfTrustedComment are also tried alone. The tests run tables of
// cases and compare the fault's kind and a part of its message. Keys and signatures are read from
// DIR, except in the large-file test, which runs minisign itself.
const std::string DIR = KORVAT_SIGNATURES_DIR;

// Binary mode keeps CR and LF as they are, since a signature covers the exact bytes. A file that
// cannot be opened gives an empty string and no failure here.
std::string FileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The key id minisign wrote in the public key's comment line, which leaves
// out leading zeros (its messages give all 16 digits, as we do).
std::string PrintedKeyId(const std::string& pub)
{
    const std::string text = FileText(pub);
    const std::string firstLine = text.substr(0, text.find('\n'));
    // The id is what follows the last space; a line without a space is taken whole, because npos +
    // 1 is 0.
    const std::string id = firstLine.substr(firstLine.rfind(' ') + 1);
    // An id of 15 digits gets one zero in front. The min keeps the unsigned subtraction from
    // wrapping when the id is longer than 16, and such an id is returned unpadded.
    return std::string(16 - std::min<std::size_t>(id.size(), 16), '0') + id;
}

std::vector<TMinisignKey> KeyA()
{
    TResult<std::vector<TMinisignKey>> keys = TrustedKeys({DIR + "/key-a.pub"});
    // EXPECT, because gtest's ASSERT macros return without a value and so work only in void
    // functions. On failure the caller gets an empty list and goes on.
    EXPECT_TRUE(keys) << keys.Problem().Text();
    return keys ? keys.Value() : std::vector<TMinisignKey>{};
}

TEST(ImageSignature, EachDamageIsRefusedForItsOwnReason)
{
    const std::string keyA = PrintedKeyId(DIR + "/key-a.pub");
    const std::string keyB = PrintedKeyId(DIR + "/key-b.pub");
    ASSERT_EQ(keyA.size(), 16u);
    const struct {
        const char* name;
        const char* file;
        const char* signature;
        TSignatureFault fault;
        // A part of the message, since the full text can hold the directory or the system's own
        // wording. The other-key text closes its bracket right after key A, so it matches only
        // while key A is the one trusted key named there.
        std::string inText;
    } cases[] = {
        {"pre-hashed ED", "release.hex", "release.hex.minisig", TSignatureFault::NONE, ""},
        {"legacy Ed", "release.hex", "release.hex.legacy.minisig", TSignatureFault::NONE, ""},
        {"a byte of the file changed", "altered.hex", "release.hex.minisig",
         TSignatureFault::FILE_ALTERED, "altered since it was signed: key " + keyA},
        {"legacy, the file changed", "altered.hex", "release.hex.legacy.minisig",
         TSignatureFault::FILE_ALTERED, "altered since it was signed"},
        {"another key", "release.hex", "release.hex.other.minisig", TSignatureFault::OTHER_KEY,
         "signed with key " + keyB + ", which is not trusted (trusted: " + keyA + ")"},
        {"trusted comment altered", "release.hex", "release.hex.comment.minisig",
         TSignatureFault::COMMENT_ALTERED, "trusted comment was altered"},
        {"truncated", "release.hex", "release.hex.truncated.minisig",
         TSignatureFault::SIGNATURE_DAMAGED,
         "release.hex.truncated.minisig is damaged: not a minisign signature: line 4 is not "
         "the base64 of a 64-byte global signature"},
        {"no signature", "release.hex", "missing.minisig", TSignatureFault::SIGNATURE_MISSING,
         "missing.minisig cannot be read: cannot open: "},
    };
    const std::vector<TMinisignKey> keys = KeyA();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The image goes in as bytes but the signature as a path, so a missing signature file is
        // met inside the call and comes back as SIGNATURE_MISSING.
        const TResult<TImageRelease> checked = CheckImageSignature(
            FileText(DIR + "/" + c.file), DIR + "/" + c.signature, keys);
        if (c.fault == TSignatureFault::NONE) {
            ASSERT_TRUE(checked) << checked.Problem().Text();
            // Both algorithms must give the same release and the key id with all 16 digits.
            EXPECT_EQ(checked.Value(), (TImageRelease{"korvat-firmware 1V04", keyA}));
            continue;
        }
        // A failed ASSERT leaves the whole test, so the cases after it do not run.
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.Problem().kind, static_cast<int>(c.fault));
        EXPECT_NE(checked.Problem().Text().find(c.inText), std::string::npos)
            << checked.Problem().Text();
    }
}

// Every way a signature file can end early or carry something else is
// damage, never a crash or a signature taken.
TEST(ImageSignature, DamagedSignatureFilesSayWhichLine)
{
    const std::string good = FileText(DIR + "/release.hex.minisig");
    std::istringstream lines(good);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature. getline drops the line ends, so the cases below put them back.
    std::vector<std::string> line(4);
    for (std::string& each : line) {
        std::getline(lines, each);
    }
    // The lines before the damaged one stay good, so the parser gets as far as the line under
    // test. '*' is outside the base64 alphabet, and swapping characters one for one keeps the
    // line's length, so the length is not what is refused. The last case adds
    // MINISIGN_FILE_MAX_BYTES characters to a good file; its text spells the limit as 8192 and has
    // to change with the constant.
    const struct {
        const char* name;
        std::string text;
        const char* inText;
    } cases[] = {
        {"empty", "", "line 1 is not an untrusted comment"},
        {"one line", line[0] + "\n", "ends before its signature (line 2)"},
        {"two lines", line[0] + "\n" + line[1] + "\n", "ends before its trusted comment"},
        {"three lines", line[0] + "\n" + line[1] + "\n" + line[2] + "\n",
         "ends before its global signature"},
        {"signature not base64", line[0] + "\n*" + line[1].substr(1) + "\n", "line 2 is not"},
        {"unknown algorithm", line[0] + "\nRX" + line[1].substr(2) + "\n",
         "line 2's algorithm is neither Ed nor ED"},
        {"no trusted comment prefix", line[0] + "\n" + line[1] + "\ncomment\n" + line[3] + "\n",
         "line 3 is not a trusted comment"},
        {"far too long", good + std::string(MINISIGN_FILE_MAX_BYTES, 'x'), "longer than 8192"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TResult<TMinisignSignature> parsed = ParseMinisignSignature(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.Problem().kind, static_cast<int>(TSignatureFault::SIGNATURE_DAMAGED));
        EXPECT_NE(parsed.Problem().Text().find(c.inText), std::string::npos)
            << parsed.Problem().Text();
    }
    // Windows line ends read the same.
    std::string crlf;
    for (const std::string& each : line) {
        crlf += each + "\r\n";
    }
    EXPECT_TRUE(ParseMinisignSignature(crlf));
}

TEST(ImageSignature, KeysAsTextAsFilesAndDamaged)
{
    const std::string pub = FileText(DIR + "/key-a.pub");
    // Drops the comment line only: the key line keeps its line end, so a bare key has to be
    // accepted with one.
    const std::string bare = pub.substr(pub.find('\n') + 1);
    const std::string keyA = PrintedKeyId(DIR + "/key-a.pub");
    for (const std::string& given : {pub, bare, DIR + "/key-a.pub"}) {
        const TResult<std::vector<TMinisignKey>> keys = TrustedKeys({given});
        ASSERT_TRUE(keys) << keys.Problem().Text();
        // The given key comes after the built-in ones, so back() is the one to compare.
        ASSERT_EQ(keys.Value().size(), BuiltInTrustedKeys().size() + 1);
        EXPECT_EQ(KeyIdText(keys.Value().back().id), keyA);
    }
    // A string that is no key is then tried as a file name, as the messages show. 40 characters of
    // base64 hold 30 bytes, while a 42-byte key takes 56 characters.
    const struct {
        const char* name;
        std::string given;
        const char* inText;
    } cases[] = {
        {"no such file", DIR + "/none.pub", ", nor a file that can be read: cannot open: "},
        {"a signature, not a key", DIR + "/release.hex.minisig", "expected one line of base64"},
        {"too short", bare.substr(0, 40), "not the base64 of a 42-byte key, nor a file"},
        {"another algorithm", "RX" + bare.substr(2), "its algorithm is not Ed25519"},
        // The last 8 bytes of the point zero: libgcrypt would abort on it.
        {"a point libgcrypt cannot take", "RWSWYI9wD8UneyXrjEj/icuFT8CQgcxH7fyGGbIU/mWS1AAAAAAAAAAA",
         "its point is not an Ed25519 key's"},
        // The same with the x sign set, which is not part of y.
        {"the same point with its sign bit", "RWSWYI9wD8UneyXrjEj/icuFT8CQgcxH7fyGGbIU/mWS1AAAAAAAAACA",
         "its point is not an Ed25519 key's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TResult<std::vector<TMinisignKey>> keys = TrustedKeys({c.given});
        ASSERT_FALSE(keys);
        EXPECT_EQ(keys.Problem().kind, static_cast<int>(TSignatureFault::KEY_DAMAGED));
        EXPECT_NE(keys.Problem().Text().find(c.inText), std::string::npos)
            << keys.Problem().Text();
    }
    // The parser refuses the other algorithm by itself, without TrustedKeys around it.
    EXPECT_FALSE(ParseMinisignKey("RX" + bare.substr(2)));
}

#ifndef _WIN32
// Files as large as the checks take, signed by minisign now: a legacy "Ed"
// signature up to LEGACY_SIGNED_MAX_BYTES (past it libgcrypt answers wrongly
// or aborts, so it is refused for its own reason), a pre-hashed "ED" one at
// any size the HEX reader takes.
TEST(ImageSignature, LargeFilesUpToWhatEachAlgorithmCanBeCheckedOver)
{
    TTempDir dir;
    const std::string pub = (dir.Path() / "big.pub").string();
    const std::string secret = (dir.Path() / "big.key").string();
    // With -W the key has no password, so minisign does not stop to ask for one. Where minisign is
    // not installed the status is not 0, and the test fails rather than being skipped.
    ASSERT_EQ(std::system(("minisign -G -W -p " + pub + " -s " + secret + " >/dev/null").c_str()),
              0)
        << "minisign (scripts/setup test)";
    const TResult<std::vector<TMinisignKey>> keys = TrustedKeys({pub});
    ASSERT_TRUE(keys) << keys.Problem().Text();
    const struct {
        const char* name;
        // The bound itself must pass and one byte more must not, which pins the comparison to
        // "greater than".
        std::size_t bytes;
        bool legacy;
        TSignatureFault fault;
    } cases[] = {
        {"legacy, at the bound", LEGACY_SIGNED_MAX_BYTES, true, TSignatureFault::NONE},
        {"legacy, one byte past", LEGACY_SIGNED_MAX_BYTES + 1, true,
         TSignatureFault::LEGACY_TOO_LARGE},
        {"legacy, far past", 200000, true, TSignatureFault::LEGACY_TOO_LARGE},
        {"pre-hashed, 4 MiB", 4u << 20, false, TSignatureFault::NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir.Path() / "big.hex").string();
        std::string bytes(c.bytes, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // A fixed pattern, the same on every run: byte 1 is 7919 >> 3 = 989, cut to 8 bits
            // 0xDD, and byte 2 is 1979, cut to 0xBB.
            bytes[i] = static_cast<char>((i * 7919) >> 3);
        }
        // The unnamed stream is closed at the end of this statement, so the bytes are on disk
        // before minisign reads them. A named one would still hold some in its buffer.
        std::ofstream(file, std::ios::binary) << bytes;
        // -l asks for the legacy signature. The quotes keep the trusted comment, which has a
        // space, one argument for the shell.
        const std::string sign = "minisign -S " + std::string(c.legacy ? "-l " : "") + "-s " +
                                 secret + " -m " + file + " -t 'korvat-firmware 1V04' >/dev/null";
        ASSERT_EQ(std::system(sign.c_str()), 0);
        // minisign signed the copy on disk and this checks the one in memory; they agree because
        // the file was written in binary mode.
        const TResult<TImageRelease> checked =
            CheckImageSignature(bytes, file + ".minisig", keys.Value());
        if (c.fault == TSignatureFault::NONE) {
            EXPECT_TRUE(checked) << checked.Problem().Text();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.Problem().kind, static_cast<int>(c.fault));
            // The only fault in this table is LEGACY_TOO_LARGE, so one text serves: signing again
            // without -l is the way out it must name.
            EXPECT_NE(checked.Problem().Text().find("sign the file with plain minisign -S"),
                      std::string::npos)
                << checked.Problem().Text();
        }
    }
}
#endif

TEST(ImageSignature, ReleaseOfTheTrustedComment)
{
    // A name and a version are joined by one space and the rest is dropped, so a tab between them
    // and spaces around them vanish. If either is absent, the comment comes back unchanged.
    const struct {
        const char* comment;
        const char* release;
    } cases[] = {
        {"korvat-firmware 1V04", "korvat-firmware 1V04"},
        {"korvat-firmware 1V10 for the KV-2 board", "korvat-firmware 1V10"},
        {"  korvat-firmware\t12V3  ", "korvat-firmware 12V3"},
        // minisign's own, and anything without NAME DIGITSVDIGITS: whole.
        {"timestamp:1767571200\tfile:release.hex\thashed",
         "timestamp:1767571200\tfile:release.hex\thashed"},
        {"1V04", "1V04"},
        {"korvat-firmware V04", "korvat-firmware V04"},
        {"korvat-firmware 1V", "korvat-firmware 1V"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReleaseOfTrustedComment(c.comment), c.release) << c.comment;
    }
}

}  // namespace
