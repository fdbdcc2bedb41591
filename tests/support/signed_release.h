#pragma once
// Signed releases for the tests that need the records of a real signature
// check: a minisign key made for the test in its own folder (no password,
// `minisign -G -W`), and HEX files signed with it as a release engineer
// signs them (`minisign -S -t "korvat-firmware 1V10"`). POSIX only: it runs
// Debian's minisign (scripts/setup test) as a child process.

#include <string>

// A HEX file signed for a test, and the key that checks it.
struct TSignedRelease {
    std::string hex;        // the signed file
    std::string signature;  // hex + ".minisig", where korvat-flash looks for it
    std::string publicKey;  // the key's .pub file, for --trusted-key
    std::string keyId;      // the key's id as korvat-flash names it: 16 upper-case hex digits
};

class TReleaseSigner {
public:
    // Makes `folder` and a key pair in it with minisign; blocks while it
    // runs. A missing minisign leaves the signer without a key
    // (Missing() says so); one that fails is a test failure.
    explicit TReleaseSigner(const std::string& folder);

    // Empty when the key was made; else why not, fit for GTEST_SKIP.
    const std::string& Missing() const { return missing_; }

    // Copies `hex` into the folder, named after `trustedComment` (so that
    // each release has its own file and FILE.minisig), and signs the copy
    // with that trusted comment. A failure is a test failure; what is
    // returned then names files that may not be there.
    TSignedRelease Sign(const std::string& hex, const std::string& trustedComment) const;

private:
    std::string folder_;
    std::string minisign_;   // its path, found on PATH
    std::string secretKey_;
    std::string publicKey_;
    std::string keyId_;
    std::string missing_;
};
