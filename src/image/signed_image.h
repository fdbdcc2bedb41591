#pragma once
// Which image files may be written: with any trusted key (built into the
// program, or given), a file is taken only when its minisign signature
// checks against one of them (image/image_signature.h). What the good
// signature vouches for becomes the image's release (image/image_release.h).
// The embedded image is the build's own and needs no signature.

#include "image/image_release.h"
#include "image/image_signature.h"
#include "platform/problem.h"

#include <string>
#include <string_view>
#include <vector>

// The public keys this build trusts (the CMake setting KORVAT_TRUSTED_KEYS),
// each as its base64 line; none unless the build was given some.
const std::vector<std::string>& BuiltInTrustedKeys();

// The built-in keys and then each of `given`, which is a public key's text
// (ParseMinisignKey) or else the name of a file holding one. Returns them
// all (empty: no key, so no signature is asked for), or KEY_DAMAGED naming
// the key that is neither ("KEY: not a minisign public key: why, nor a file
// that can be read: cannot open: reason", or "FILE: not a minisign public
// key: why"). Reads each file named, at most
// MINISIGN_FILE_MAX_BYTES of it.
TResult<std::vector<TMinisignKey>> TrustedKeys(const std::vector<std::string>& given);

// Where a file's signature is looked for when none is named: "FILE.minisig".
std::string DefaultSignaturePath(const std::string& file);

// Checks `bytes` (the image file as it was read) against the signature in
// `signaturePath` and `keys` (not empty). Returns the release it vouches
// for, or the problem whose kind is the TSignatureFault: SIGNATURE_MISSING
// ("the signature SIG cannot be read: reason"), SIGNATURE_DAMAGED ("the
// signature SIG is damaged: ..."), OTHER_KEY, FILE_ALTERED or
// COMMENT_ALTERED (their texts as VerifyMinisignSignature's). Reads the
// signature file, at most MINISIGN_FILE_MAX_BYTES of it.
TResult<TImageRelease> CheckImageSignature(std::string_view bytes,
                                           const std::string& signaturePath,
                                           const std::vector<TMinisignKey>& keys);

// The release a trusted comment names: its first "NAME VERSION" pair whose
// VERSION is digits, 'V', digits ("korvat-firmware 1V04", in "korvat-firmware
// 1V04 for the KV-2 board" as well), the pair alone; the whole comment when
// no such pair is in it (minisign's own "timestamp:... file:..." among them).
std::string ReleaseOfTrustedComment(std::string_view comment);
