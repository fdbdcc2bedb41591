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

// Says on `err` why the image did not load: "korvat-flash: " and the
// problem, then its advice in brackets on a line of its own.
void SayImageProblem(const TProblem& problem, std::ostream& err);

// The image's release and the key that vouched for it, for the records:
// the hidden test seam's (--test-image-release, --test-image-key-id) when
// given; the embedded image's own release (no key) without --hex files;
// none for --hex files until a signature's check names them.
TImageRelease FlashImageRelease(const TFlashOptions& options);
// The ids of the keys a signature is checked against: the test seam's key
// id for now; none without it (a build or --trusted-key names them once the
// check is in).
std::vector<std::string> FlashTrustedKeyIds(const TFlashOptions& options);
