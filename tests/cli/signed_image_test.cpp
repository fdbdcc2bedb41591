// korvat-flash with trusted keys, against the simulated device: a --hex
// file is written only when its minisign signature checks, and each
// refusal, single upgrade or station, is exit status 2 with its own reason
// before any port is opened. The signatures are minisign's
// (tests/image/signatures/make-signatures); on Linux one more is made by
// minisign in the test.

#include "flash_fixture.h"
#include "support/temp_dir.h"

#include "cli/flash_image.h"
#include "image/image_signature.h"
#include "image/signed_image.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the program on a simulated USB device with prepared hex files, signatures and keys, and
// judges each run by its exit status, its output, the calls made to the simulated driver and one
// byte of the device's memory. Two tests go below the program: one calls the option parser alone,
// the other calls the signature check to see the release and key it reports. Expected key ids are
// computed from the public key files, so none is written out here.
const std::string DIR = KORVAT_SIGNATURES_DIR;
// Built from DIR, as KEY_A is, so both must stay below it: namespace variables of one source file
// are initialised in the order they are written.
const std::string RELEASE = DIR + "/release.hex";
const std::string KEY_A = DIR + "/key-a.pub";
// Where release.hex writes its first byte.
constexpr std::uint32_t RELEASE_ADDRESS = 0x400;

// Reads the bytes unchanged, because a signature covers the line endings as well. A file that
// cannot be opened gives an empty string and no error.
std::string FileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Gives the id in the text form used by the messages. The key's value is read only if parsing
// succeeded; otherwise the result is empty.
std::string KeyId(const std::string& pub)
{
    const TResult<TMinisignKey> key = ParseMinisignKey(FileText(pub));
    return key ? KeyIdText(key.Value().id) : "";
}

// Adds to the simulated-USB fixture the one check that all refused runs share.
class SignedImage : public FlashOnSimulatedUsb {
protected:
    // Whether the run left the device untouched: no port opened, no request,
    // the byte the file would write still erased.
    void ExpectNothingReachedTheDevice(std::uint8_t before)
    {
        const std::vector<std::string> calls = ksim::d2xx::SimCallNames();
        // Counts calls by the start of their name, so FT_OpenEx is found too. Other driver calls
        // are not held against the run.
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                [](const std::string& call) { return call.rfind("FT_Open", 0) == 0; }),
                  0);
        EXPECT_TRUE(Device().Requests().empty());
        std::uint8_t after = 0;
        EXPECT_TRUE(Device().Peek(RELEASE_ADDRESS, &after));
        // The caller reads the byte before the run, so the comparison does not depend on what the
        // memory holds at first.
        EXPECT_EQ(after, before);
    }
};

TEST_F(SignedImage, OnlyAFileSignedWithATrustedKeyIsWritten)
{
    // A copy under a new name has no .minisig file beside it, which is where the signature is
    // looked for when --signature is not given.
    const std::string unsigned_ = TestPath("unsigned.hex");
    std::filesystem::copy_file(RELEASE, unsigned_);
    const std::string keyA = KeyId(KEY_A);
    const std::string keyB = KeyId(DIR + "/key-b.pub");
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        // A string and not a literal because key ids and paths are joined into it at run time.
        // Accepted cases leave it empty and it is not looked at.
        std::string inErr;
    } cases[] = {
        {"pre-hashed ED, FILE.minisig", {"--hex", RELEASE}, FLASH_EXIT_OK, ""},
        {"legacy Ed", {"--hex", RELEASE, "--signature", DIR + "/release.hex.legacy.minisig"},
         FLASH_EXIT_OK, ""},
        {"a byte of the file changed",
         {"--hex", DIR + "/altered.hex", "--signature", RELEASE + ".minisig"}, FLASH_EXIT_USAGE,
         "korvat-flash: " + DIR + "/altered.hex: altered since it was signed: key " + keyA +
             "'s signature does not match it; nothing was sent to the device\n"},
        {"another key", {"--hex", RELEASE, "--signature", RELEASE + ".other.minisig"},
         FLASH_EXIT_USAGE,
         "signed with key " + keyB + ", which is not trusted (trusted: " + keyA + ")"},
        {"trusted comment altered",
         {"--hex", RELEASE, "--signature", RELEASE + ".comment.minisig"}, FLASH_EXIT_USAGE,
         "its signature's trusted comment was altered since key " + keyA + " signed it"},
        {"truncated signature",
         {"--hex", RELEASE, "--signature", RELEASE + ".truncated.minisig"}, FLASH_EXIT_USAGE,
         "the signature " + RELEASE + ".truncated.minisig is damaged: not a minisign signature"},
        {"no signature", {"--hex", unsigned_}, FLASH_EXIT_USAGE,
         unsigned_ + ": the signature " + unsigned_ + ".minisig cannot be read: cannot open: "},
        {"--all checks before its first device",
         {"--all", "--hex", DIR + "/altered.hex", "--signature", RELEASE + ".minisig"},
         FLASH_EXIT_USAGE, "altered since it was signed"},
        {"a damaged key", {"--hex", RELEASE, "--trusted-key", "RWQ"}, FLASH_EXIT_USAGE,
         "--trusted-key: RWQ: not a minisign public key: not the base64 of a 42-byte key, "
         "nor a file that can be read: cannot open: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a device and a process as the test began with.
        ResetProcessState();
        ksim::d2xx::SimReset();
        ksim::d2xx::SimSetTimeSource(&VirtualClockNow, &clock);
        // Read anew for each case, after the reset, since an accepted case writes this very byte.
        std::uint8_t before = 0;
        ASSERT_TRUE(Device().Peek(RELEASE_ADDRESS, &before));
        // Every case trusts key A. The damaged key is therefore a second --trusted-key, and a good
        // key beside it must not excuse it.
        std::vector<std::string> args = {"--fast", "--quiet", "--trusted-key", KEY_A};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const TFlashRun run = Run(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == FLASH_EXIT_OK) {
            EXPECT_EQ(run.out, "Programming Succesfull\n");
            // Starts at a value other than the one expected, so a Peek that stores nothing cannot
            // pass for a written byte.
            std::uint8_t written = 0xFF;
            EXPECT_TRUE(Device().Peek(RELEASE_ADDRESS, &written));
            EXPECT_EQ(written, 0x00);
            continue;
        }
        EXPECT_NE(run.err.find(c.inErr), std::string::npos) << run.err;
        // One line says it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // A refusal is told on the error stream alone, which leaves the output empty.
        EXPECT_EQ(run.out, "");
        ExpectNothingReachedTheDevice(before);
    }
}

// A signature that no key would check is refused rather than ignored.
TEST(SignedImageOptions, ASignatureWithoutAnyKeyIsAUsageError)
{
    // With a built-in key there would be something to check the signature with, and the refusal
    // expected here would not come.
    if (!BuiltInTrustedKeys().empty()) {
        GTEST_SKIP() << "this build trusts keys of its own";
    }
    std::ostringstream out;
    std::ostringstream err;
    TFlashOptions options;
    const char* argv[] = {"korvat-flash", "--hex", "a.hex", "--signature", "a.sig"};
    EXPECT_EQ(ParseFlashOptions(5, argv, &options, out, err), FLASH_EXIT_USAGE);
    EXPECT_NE(err.str().find("--signature needs a key to check it: give --trusted-key KEY"),
              std::string::npos)
        << err.str();
}

// What the run's request carries: the trusted comment's release and the key.
TEST(SignedImageRelease, TheReleaseOfEachFileAndItsKey)
{
    // The cases call CheckFlashSignatures directly. Without keys the release stays empty even
    // though a file is given. With two files each signature goes with the file in the same place;
    // the releases are joined by " + " even when they are equal, and their shared key is named
    // once.
    const std::string keyA = KeyId(KEY_A);
    const THexInput release{RELEASE, FileText(RELEASE), 0};
    const struct {
        const char* name;
        std::vector<THexInput> inputs;
        std::vector<std::string> signatures;
        std::vector<std::string> keys;
        TImageRelease expected;
    } cases[] = {
        {"no key: nothing asked", {release}, {}, {}, {}},
        {"one file", {release}, {}, {KEY_A}, {"korvat-firmware 1V04", keyA}},
        {"two files, one key",
         {release, release},
         {RELEASE + ".minisig", RELEASE + ".legacy.minisig"},
         {KEY_A},
         {"korvat-firmware 1V04 + korvat-firmware 1V04", keyA}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TResult<TImageRelease> checked =
            CheckFlashSignatures(c.inputs, c.signatures, c.keys);
        // Stops before Value() is read from a failed check, and prints the reason.
        ASSERT_TRUE(checked) << checked.Problem().Text();
        EXPECT_EQ(checked.Value(), c.expected);
    }
}

#ifndef _WIN32
// A key and a signature that minisign makes now, as a release engineer
// would: the same check takes them.
TEST_F(SignedImage, ASignatureMinisignMakesNowIsTaken)
{
    const std::string hex = TestPath("fresh.hex");
    const std::string pub = TestPath("fresh.pub");
    const std::string secret = TestPath("fresh.key");
    std::filesystem::copy_file(RELEASE, hex);
    // -W makes a key without a password, so nothing waits for input. Signing runs only if the key
    // was made, and minisign puts the signature in the file's name plus .minisig, where the run
    // below finds it without --signature.
    const std::string make = "minisign -G -W -p " + pub + " -s " + secret +
                             " >/dev/null && minisign -S -s " + secret + " -m " + hex +
                             " -t 'korvat-firmware 1V05 test' >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << "minisign (scripts/setup test)";
    const TFlashRun run = Run({"--fast", "--quiet", "--trusted-key", pub, "--hex", hex});
    EXPECT_EQ(run.status, FLASH_EXIT_OK) << run.err;
    const TResult<TImageRelease> checked =
        CheckFlashSignatures({{hex, FileText(hex), 0}}, {}, {pub});
    ASSERT_TRUE(checked) << checked.Problem().Text();
    // The trusted comment was 'korvat-firmware 1V05 test': its last word is not part of the
    // release.
    EXPECT_EQ(checked.Value().release, "korvat-firmware 1V05");
    EXPECT_EQ(checked.Value().keyId, KeyId(pub));
}
#endif

}  // namespace
