// Any bytes as a minisign public key and as a .minisig file: the readers
// must refuse or take them with the fault kind their header gives, never
// read past the input, and a key or a signature they take must go through
// the check (a key with an empty signature; a signature against a fixed
// key, over the input itself) to one of its answers.

#include "fuzz_check.h"
#include "image/image_signature.h"
#include "image/signed_image.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

// A key minisign made (tests/image/signatures/key-a.pub when this was
// written; any key serves: the check's every path is reached with it).
const char* const KEY = "RWSWYI9wD8Une7DV4sTrW/qO3/Wi4X7S56HiIfAbqa5RuPWDQN6zxsA1";

bool IsFault(int kind)
{
    return kind >= static_cast<int>(TSignatureFault::KEY_DAMAGED) &&
           kind <= static_cast<int>(TSignatureFault::LEGACY_TOO_LARGE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const TResult<TMinisignKey> key = ParseMinisignKey(text);
    if (key) {
        const std::string id = KeyIdText(key.Value().id);
        FUZZ_CHECK(id.size() == 16);
        FUZZ_CHECK(id.find_first_not_of("0123456789ABCDEF") == std::string::npos);
        // A key taken must go through the check too (libgcrypt aborts on
        // some points): a signature of its id, over nothing in particular.
        TMinisignSignature any;
        any.keyId = key.Value().id;
        const TResult<TVerifiedSignature> checked =
            VerifyMinisignSignature(text, any, {key.Value()});
        FUZZ_CHECK(!checked && checked.Problem().kind ==
                                   static_cast<int>(TSignatureFault::FILE_ALTERED));
    } else {
        FUZZ_CHECK(key.Problem().kind == static_cast<int>(TSignatureFault::KEY_DAMAGED));
    }

    const TResult<TMinisignSignature> signature = ParseMinisignSignature(text);
    if (!signature) {
        FUZZ_CHECK(signature.Problem().kind ==
                   static_cast<int>(TSignatureFault::SIGNATURE_DAMAGED));
        return 0;
    }
    const std::string& comment = signature.Value().trustedComment;
    FUZZ_CHECK(comment.size() < size);
    FUZZ_CHECK(text.find(comment) != std::string_view::npos);
    const std::string release = ReleaseOfTrustedComment(comment);
    FUZZ_CHECK(release.size() <= comment.size());

    const TResult<TMinisignKey> fixed = ParseMinisignKey(KEY);
    FUZZ_CHECK(fixed);
    const TResult<TVerifiedSignature> verified =
        VerifyMinisignSignature(text, signature.Value(), {fixed.Value()});
    if (verified) {
        FUZZ_CHECK(verified.Value().trustedComment == comment);
    } else {
        FUZZ_CHECK(IsFault(verified.Problem().kind));
    }
    return 0;
}
