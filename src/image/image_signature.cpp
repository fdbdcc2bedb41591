/*
 * Reads minisign's public keys and signature files into fixed-size structs, then checks a file
 * against them with libgcrypt. Both parsers split their text into lines, decode the base64 and
 * take the fields from fixed byte offsets; a refusal comes back as a problem whose kind is a
 * TSignatureFault. VerifyMinisignSignature takes what both parsers made: it picks the key by its
 * id, checks the signature over the file, then the one over the trusted comment, and hands that
 * comment back only when both hold. Nothing is kept between calls except libgcrypt's own
 * initialisation, which the first check triggers.
 */
#include "image/image_signature.h"

#include "image/hex_warnings.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// Sizes after decoding: two algorithm letters, the key id, then the key or signature. In base64
// the 42 bytes are 56 characters and the 74 are 100; the global signature has neither letters nor
// id, so its 64 bytes are 88.
constexpr std::size_t KEY_BYTES = 2 + 8 + 32;
constexpr std::size_t SIGNATURE_BYTES = 2 + 8 + 64;
constexpr std::size_t GLOBAL_SIGNATURE_BYTES = 64;

// Puts the fault into the problem's kind as a plain int, so a caller can tell the cases apart
// without reading the text.
TProblem Fault(TSignatureFault fault, std::string what)
{
    return TProblem(std::move(what), {}, {}, static_cast<int>(fault));
}

// -1 covers '=' too, which is how DecodeBase64 refuses padding anywhere but at the end.
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard base64 with its '=' padding, nothing else in it: the decoded
// bytes, or none for any other text.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text)
{
    if (text.empty() || text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    // Stops at two: a third '=', as in "A===", stays within the decoding loop's range and is
    // refused there. The length is at least 4 here, so the index cannot wrap.
    while (padding < 2 && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const int value = Base64Value(text[i]);
        if (value < 0) {
            return std::nullopt;
        }
        // Each character adds six bits, so four make 24 bits or three bytes: "TWFu" gives 19, 22,
        // 5, 46, which is 0x4D616E, the bytes of "Man".
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            bytes.push_back(static_cast<std::uint8_t>((bits >> 16) & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>((bits >> 8) & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(bits & 0xFF));
            bits = 0;
            count = 0;
        }
    }
    // The last group when padded: one '=' leaves three characters, 18 bits, whose top 16 are two
    // bytes; two '=' leave two characters, 12 bits, whose top 8 are one byte. A count of 1 cannot
    // occur, since the length is a multiple of 4 and at most two characters are padding.
    if (count == 3) {
        bytes.push_back(static_cast<std::uint8_t>((bits >> 10) & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((bits >> 2) & 0xFF));
    } else if (count == 2) {
        bytes.push_back(static_cast<std::uint8_t>((bits >> 4) & 0xFF));
    }
    return bytes;
}

// The result is a view into `text`, empty when there are only blanks, and is valid only as long as
// the caller's buffer.
std::string_view Trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// libgcrypt once per process, before its first use: public keys only, so
// no secure memory.
void InitialiseGcrypt()
{
    // A function-local static is initialised once even when threads arrive together; the later
    // ones wait until the library is ready.
    static const bool initialised = [] {
        // This call sets the library up and must come first; INITIALIZATION_FINISHED must come
        // last, after the secure memory setting.
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)initialised;
}

// Owns one S-expression and releases it on every return path. Copying is deleted because two
// owners would release the same object twice; a null one, left by a build that was not reached or
// failed, is fine to release.
struct TSexp {
    gcry_sexp_t sexp = nullptr;
    TSexp() = default;
    TSexp(const TSexp&) = delete;
    TSexp& operator=(const TSexp&) = delete;
    ~TSexp() { gcry_sexp_release(sexp); }
};

// Whether `signature` (R ‖ S) is `key`'s Ed25519 signature of `message`.
bool Ed25519Verifies(const std::array<std::uint8_t, 32>& key,
                     const std::array<std::uint8_t, 64>& signature, const std::uint8_t* message,
                     std::size_t length)
{
    InitialiseGcrypt();
    TSexp publicKey;
    TSexp signatureValue;
    TSexp data;
    // Each %b consumes an int length and a pointer, in that order, so a size_t must be cast. The
    // length stays small: a 64-byte digest, a file of at most LEGACY_SIGNED_MAX_BYTES, or a
    // signature with its comment. A build that fails counts as a signature that does not verify.
    if (gcry_sexp_build(&publicKey.sexp, nullptr,
                        "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        static_cast<int>(key.size()), key.data()) != 0 ||
        gcry_sexp_build(&signatureValue.sexp, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32,
                        signature.data(), 32, signature.data() + 32) != 0 ||
        gcry_sexp_build(&data.sexp, nullptr,
                        "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(length), message) != 0) {
        return false;
    }
    return gcry_pk_verify(signatureValue.sexp, data.sexp, publicKey.sexp) == 0;
}

std::string KeyIdList(const std::vector<TMinisignKey>& keys)
{
    std::string list;
    for (const TMinisignKey& key : keys) {
        list += (list.empty() ? "" : ", ") + KeyIdText(key.id);
    }
    return list;
}

}  // namespace

// Walks from the last byte to the first: an id stored as 01 02 03 04 05 06 07 08 reads
// "0807060504030201".
std::string KeyIdText(const TMinisignKeyId& id)
{
    std::string text;
    for (std::size_t i = id.size(); i-- > 0;) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(id[i]));
        text += digits;
    }
    return text;
}

TResult<TMinisignKey> ParseMinisignKey(std::string_view text)
{
    const char* damaged = "not a minisign public key";
    if (text.size() > MINISIGN_FILE_MAX_BYTES) {
        return Fault(TSignatureFault::KEY_DAMAGED, damaged);
    }
    std::vector<std::string> lines = HexTextLines(Trimmed(text));
    // The comment line is optional here, so it is dropped when present and both accepted forms
    // continue as a single line.
    if (!lines.empty() && std::string_view(lines.front()).substr(0, UNTRUSTED_PREFIX.size()) == UNTRUSTED_PREFIX) {
        lines.erase(lines.begin());
    }
    // Also catches text that was empty or held nothing but the comment.
    if (lines.size() != 1) {
        return Fault(TSignatureFault::KEY_DAMAGED,
                     std::string(damaged) + ": expected one line of base64");
    }
    const std::optional<std::vector<std::uint8_t>> bytes = DecodeBase64(Trimmed(lines.front()));
    if (!bytes || bytes->size() != KEY_BYTES) {
        return Fault(TSignatureFault::KEY_DAMAGED,
                     std::string(damaged) + ": not the base64 of a 42-byte key");
    }
    // Keys are accepted only with "Ed": whether a file was hashed first is a property of the
    // signature, so one key serves both kinds.
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return Fault(TSignatureFault::KEY_DAMAGED,
                     std::string(damaged) + ": its algorithm is not Ed25519");
    }
    TMinisignKey key;
    std::copy_n(bytes->begin() + 2, key.id.size(), key.id.begin());
    std::copy_n(bytes->begin() + 10, key.publicKey.size(), key.publicKey.begin());
    // libgcrypt 1.10 aborts the process when the top 8 bytes of a key's
    // point's y are all zero: the last 8 bytes but for the x sign, the
    // last byte's top bit. No generated key is like that (a chance of
    // 2^-63), so such a key is one made to be refused.
    const auto top = key.publicKey.end() - 8;
    if (std::all_of(top, key.publicKey.end() - 1, [](std::uint8_t byte) { return byte == 0; }) &&
        (key.publicKey.back() & 0x7F) == 0) {
        return Fault(TSignatureFault::KEY_DAMAGED,
                     std::string(damaged) + ": its point is not an Ed25519 key's");
    }
    return key;
}

TResult<TMinisignSignature> ParseMinisignSignature(std::string_view text)
{
    // Each check below returns at the first thing wrong, in line order, so the message names the
    // earliest bad line.
    const auto damaged = [](const std::string& why) {
        return Fault(TSignatureFault::SIGNATURE_DAMAGED, "not a minisign signature: " + why);
    };
    if (text.size() > MINISIGN_FILE_MAX_BYTES) {
        return damaged("longer than " + std::to_string(MINISIGN_FILE_MAX_BYTES) + " bytes");
    }
    const std::vector<std::string> lines = HexTextLines(text);
    if (lines.empty() || std::string_view(lines[0]).substr(0, UNTRUSTED_PREFIX.size()) != UNTRUSTED_PREFIX) {
        return damaged("line 1 is not an untrusted comment");
    }
    if (lines.size() < 2) {
        return damaged("it ends before its signature (line 2)");
    }
    const std::optional<std::vector<std::uint8_t>> bytes = DecodeBase64(lines[1]);
    if (!bytes || bytes->size() != SIGNATURE_BYTES) {
        return damaged("line 2 is not the base64 of a 74-byte signature");
    }
    TMinisignSignature signature;
    // The case of the second letter alone selects which message VerifyMinisignSignature checks:
    // the file itself or its hash.
    if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
        signature.prehashed = false;
    } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
        signature.prehashed = true;
    } else {
        return damaged("line 2's algorithm is neither Ed nor ED");
    }
    std::copy_n(bytes->begin() + 2, signature.keyId.size(), signature.keyId.begin());
    std::copy_n(bytes->begin() + 10, signature.signature.size(), signature.signature.begin());
    if (lines.size() < 3) {
        return damaged("it ends before its trusted comment (line 3)");
    }
    if (std::string_view(lines[2]).substr(0, TRUSTED_PREFIX.size()) != TRUSTED_PREFIX) {
        return damaged("line 3 is not a trusted comment");
    }
    // The prefix is cut off because the global signature covers the comment's text without it.
    signature.trustedComment = lines[2].substr(TRUSTED_PREFIX.size());
    if (lines.size() < 4) {
        return damaged("it ends before its global signature (line 4)");
    }
    const std::optional<std::vector<std::uint8_t>> global = DecodeBase64(lines[3]);
    if (!global || global->size() != GLOBAL_SIGNATURE_BYTES) {
        return damaged("line 4 is not the base64 of a 64-byte global signature");
    }
    std::copy(global->begin(), global->end(), signature.globalSignature.begin());
    return signature;
}

TResult<TVerifiedSignature> VerifyMinisignSignature(std::string_view file,
                                                    const TMinisignSignature& signature,
                                                    const std::vector<TMinisignKey>& keys)
{
    const std::string signer = KeyIdText(signature.keyId);
    // The id only selects a key and proves nothing by itself; the checks below do. If two keys
    // share an id, the first in the list is used.
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const TMinisignKey& each) {
        return each.id == signature.keyId;
    });
    if (key == keys.end()) {
        return Fault(TSignatureFault::OTHER_KEY, "signed with key " + signer +
                                                     ", which is not trusted (trusted: " +
                                                     KeyIdList(keys) + ")");
    }
    const auto* fileBytes = reinterpret_cast<const std::uint8_t*>(file.data());
    bool good = false;
    if (signature.prehashed) {
        // The hash below is libgcrypt's first use on this path, before Ed25519Verifies would
        // initialise it.
        InitialiseGcrypt();
        std::array<std::uint8_t, 64> digest{};
        gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), fileBytes, file.size());
        good = Ed25519Verifies(key->publicKey, signature.signature, digest.data(), digest.size());
    } else if (file.size() > LEGACY_SIGNED_MAX_BYTES) {
        return Fault(TSignatureFault::LEGACY_TOO_LARGE,
                     "a legacy (Ed) signature over " + std::to_string(file.size()) +
                         " bytes, more than the " + std::to_string(LEGACY_SIGNED_MAX_BYTES) +
                         " it can be checked over: sign the file with plain minisign -S");
    } else {
        good = Ed25519Verifies(key->publicKey, signature.signature, fileBytes, file.size());
    }
    if (!good) {
        return Fault(TSignatureFault::FILE_ALTERED,
                     "altered since it was signed: key " + signer + "'s signature does not match it");
    }
    // Rebuilds the message of the global signature: the 64 signature bytes, then the comment, so a
    // 20-character comment gives 84 bytes. Including the signature ties the comment to this one
    // file; a comment taken from another signature does not verify.
    std::vector<std::uint8_t> signedComment(signature.signature.begin(),
                                            signature.signature.end());
    signedComment.insert(signedComment.end(), signature.trustedComment.begin(),
                         signature.trustedComment.end());
    if (!Ed25519Verifies(key->publicKey, signature.globalSignature, signedComment.data(),
                         signedComment.size())) {
        return Fault(TSignatureFault::COMMENT_ALTERED,
                     "its signature's trusted comment was altered since key " + signer +
                         " signed it");
    }
    return TVerifiedSignature{signer, signature.trustedComment};
}
