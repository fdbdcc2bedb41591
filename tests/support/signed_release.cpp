/*
 * Runs minisign as a child process to make one key pair per signer and to sign copies of HEX files
 * with it. The constructor finds the program, makes the keys and reads the key id back from the
 * public key file; Sign() then uses those paths and that id for each release. Failures are
 * reported as non-fatal gtest expectations, so control still returns to the test.
 */
#include "support/signed_release.h"

#include "support/child_process.h"
#include "support/file_text.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace {

// Bounds each minisign run on its own, not the whole set-up.
constexpr auto MINISIGN_LIMIT = std::chrono::seconds(30);

// minisign's path on PATH; empty when it is not installed.
std::string FindOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty entry, as in "/usr/bin::/bin", means the current folder by PATH's convention.
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// The key id from the .pub file's first line ("untrusted comment: minisign
// public key 7B27C50F708F6096"), as 16 digits: minisign prints it without
// its leading zeros. Empty when the line is not that.
std::string KeyIdOfPublicKey(const std::string& pubText)
{
    const std::string prefix = "untrusted comment: minisign public key ";
    const std::string line = pubText.substr(0, pubText.find('\n'));
    if (line.rfind(prefix, 0) != 0) {
        return "";
    }
    std::string digits = line.substr(prefix.size());
    // The length check must come before the padding: with more than 16 digits the unsigned
    // subtraction below would wrap. A 14-digit id gets two zeros in front; lower-case digits are
    // refused, not converted.
    const bool hex = !digits.empty() && digits.size() <= 16 &&
                     std::all_of(digits.begin(), digits.end(), [](unsigned char c) {
                         return std::isxdigit(c) != 0 && std::islower(c) == 0;
                     });
    return hex ? std::string(16 - digits.size(), '0') + digits : "";
}

// Reads argv[1] for the failure message, so `argv` needs the program and at least one argument.
bool Runs(const std::vector<std::string>& argv)
{
    const TChildResult result = RunChild(argv, {}, MINISIGN_LIMIT);
    EXPECT_EQ(result.status, 0) << argv[0] << " " << argv[1] << ": " << result.err;
    return result.status == 0;
}

}  // namespace

TReleaseSigner::TReleaseSigner(const std::string& folder)
    : folder_(folder),
      minisign_(FindOnPath("minisign")),
      secretKey_(folder + "/release.key"),
      publicKey_(folder + "/release.pub")
{
    if (minisign_.empty()) {
        missing_ = "minisign is not installed (scripts/setup test installs it)";
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    EXPECT_FALSE(error) << folder_ << ": " << error.message();
    if (Runs({minisign_, "-G", "-W", "-p", publicKey_, "-s", secretKey_})) {
        keyId_ = KeyIdOfPublicKey(FileText(publicKey_));
        EXPECT_EQ(keyId_.size(), 16u) << publicKey_ << ":\n" << FileText(publicKey_);
    }
}

TSignedRelease TReleaseSigner::Sign(const std::string& hex,
                                    const std::string& trustedComment) const
{
    // "korvat-firmware 1V10" gives korvat-firmware-1V10.hex; signing again with the same comment
    // overwrites that copy.
    std::string name = trustedComment;
    std::replace(name.begin(), name.end(), ' ', '-');
    const TSignedRelease release{folder_ + "/" + name + ".hex",
                                 folder_ + "/" + name + ".hex.minisig", publicKey_, keyId_};
    std::error_code error;
    std::filesystem::copy_file(hex, release.hex, std::filesystem::copy_options::overwrite_existing,
                               error);
    EXPECT_FALSE(error) << hex << ": " << error.message();
    if (!error && missing_.empty()) {
        // minisign gets the comment with its spaces; only the file name has hyphens.
        Runs({minisign_, "-S", "-s", secretKey_, "-m", release.hex, "-t", trustedComment});
    }
    return release;
}
