#pragma once
// The image a korvat-flash command works with: the embedded one, then each
// --hex file, loaded into the image table afresh for every command.

#include "cli/flash_options.h"
#include "cli/hex_input.h"
#include "image/image_release.h"

#include <ostream>
#include <string>
#include <vector>

// Loads the embedded image and then each file into the image table, each
// file read once and loaded strictly or, with `lenient`, as the window's open
// button does (cli/hex_input.h), its warnings on `warnings`. Done, or the
// problem of the file that failed (which file, at which line, why). *inputs
// (may be null) receives each file's bytes and its first entry's index.
TDone LoadFlashImage(const std::vector<std::string>& files, bool lenient,
                     std::ostream& warnings, std::vector<THexInput>* inputs);

// Checks each --hex file's signature (signatureFiles[i] for inputs[i], else
// FILE.minisig) against the built-in keys and `trustedKeys` (as --trusted-key
// takes them) when there is any key; with none, nothing is asked and the
// release is empty. Returns the image's release: a file's trusted comment's
// release (image/signed_image.h) and the key id that vouched for it; with
// several files, their releases joined by " + " and their distinct key ids
// by ", ". Otherwise the problem "FILE: reason", its kind the
// TSignatureFault. Reads the key and signature files; changes nothing.
TResult<TImageRelease> CheckFlashSignatures(const std::vector<THexInput>& inputs,
                                            const std::vector<std::string>& signatureFiles,
                                            const std::vector<std::string>& trustedKeys);

// Says on `err`, in one line, why a file's signature refused it:
// "korvat-flash: " and the problem, and that nothing was sent.
void SaySignatureRefusal(const TProblem& problem, std::ostream& err);

// Says on `err` why the image did not load: "korvat-flash: " and the
// problem, then its advice in brackets on a line of its own.
void SayImageProblem(const TProblem& problem, std::ostream& err);

// The image's release and the key that vouched for it, for the records:
// the embedded image's own release (no key) without --hex files; else
// `checked`, what CheckFlashSignatures found (nothing without keys).
TImageRelease FlashImageRelease(const TFlashOptions& options, const TImageRelease& checked);
// The ids of the keys a signature is checked against (built in and
// --trusted-key); none without keys, or when a key does not read. Reads
// the key files named.
std::vector<std::string> FlashTrustedKeyIds(const TFlashOptions& options);
