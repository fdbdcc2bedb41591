#pragma once
// Minisign signatures over an image file, read and checked as minisign
// itself checks them, so that a release engineer signs with `minisign -S`
// and needs nothing of ours. The cryptography is libgcrypt's (Ed25519,
// BLAKE2b-512); what is ours is the reading of the two small text formats.
//
// A public key is the base64 of "Ed", the 8-byte key id and the 32-byte
// Ed25519 key. A signature file has four lines: an untrusted comment, the
// base64 of the algorithm ("Ed": over the file; "ED": over the file's
// BLAKE2b-512), the key id and the 64-byte signature, "trusted comment: "
// with the comment, and the base64 of the global signature over the
// signature's 64 bytes followed by the comment.

#include "platform/problem.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Why a signature check refused (TProblem::kind).
enum class TSignatureFault {
    NONE = 0,
    KEY_DAMAGED = 1,        // a trusted key is not a minisign public key
    SIGNATURE_MISSING = 2,  // the signature file cannot be read
    SIGNATURE_DAMAGED = 3,  // it is no minisign signature (truncated, not base64, ...)
    OTHER_KEY = 4,          // it was made with a key that is not trusted
    FILE_ALTERED = 5,       // the file is not the one that was signed
    COMMENT_ALTERED = 6,    // the trusted comment is not the one that was signed
    LEGACY_TOO_LARGE = 7,   // a legacy "Ed" signature over more than LEGACY_SIGNED_MAX_BYTES
};

// The largest file a legacy "Ed" signature is checked over. libgcrypt 1.10
// takes an EdDSA message in one S-expression atom of 16-bit length: above
// 65472 bytes its verification answers wrongly, above 65530 it aborts the
// process. A pre-hashed "ED" signature (plain `minisign -S`) has no bound.
inline constexpr std::size_t LEGACY_SIGNED_MAX_BYTES = 65472;

// The largest key or signature file taken: minisign's comments are at most
// 1024 bytes, so anything far longer is not one of its files.
inline constexpr std::size_t MINISIGN_FILE_MAX_BYTES = 8192;

using TMinisignKeyId = std::array<std::uint8_t, 8>;

struct TMinisignKey {
    TMinisignKeyId id{};
    std::array<std::uint8_t, 32> publicKey{};
};

struct TMinisignSignature {
    bool prehashed = false;  // "ED": the signature is over the file's BLAKE2b-512
    TMinisignKeyId keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment;  // without "trusted comment: "
    std::array<std::uint8_t, 64> globalSignature{};
};

// What a good signature vouches for.
struct TVerifiedSignature {
    std::string keyId;           // KeyIdText of the key that made it
    std::string trustedComment;  // as signed
};

// The key id as minisign prints it: 16 upper-case hex digits, the id's
// bytes read as a little-endian number.
std::string KeyIdText(const TMinisignKeyId& id);

// Reads a public key: minisign's two-line .pub file ("untrusted comment: "
// and the key) or the key's base64 line alone; blanks and a CR around the
// line are allowed. Returns the key, or KEY_DAMAGED saying what is wrong
// (a key whose point libgcrypt cannot take, its last 8 bytes zero, among
// the reasons).
TResult<TMinisignKey> ParseMinisignKey(std::string_view text);

// Reads a .minisig file's text (at most MINISIGN_FILE_MAX_BYTES). Returns the
// signature, or SIGNATURE_DAMAGED saying which line is wrong and how.
TResult<TMinisignSignature> ParseMinisignSignature(std::string_view text);

// Checks `signature` over `file` against `keys`, in minisign's order: the
// key id (OTHER_KEY, naming the signature's and the trusted keys' ids), the
// signature over the file (FILE_ALTERED; LEGACY_TOO_LARGE for a legacy one
// over a file it cannot be checked over), the global signature over the
// signature and the trusted comment (COMMENT_ALTERED). Pure computation:
// no input, no output; the pre-hashed check of a 16 MiB file (the largest
// HEX file taken) takes about a quarter of a second, of an image under
// 100 kB a few milliseconds.
TResult<TVerifiedSignature> VerifyMinisignSignature(std::string_view file,
                                                    const TMinisignSignature& signature,
                                                    const std::vector<TMinisignKey>& keys);
