/*
 * Builds the image a command will write and decides whether its files carry an accepted signature.
 * LoadFlashImage fills the shared image table and hands back the bytes it read;
 * CheckFlashSignatures then checks those same bytes, so a file changed on disk in between makes no
 * difference. Problems are returned to the caller, and two functions here put them into words. The
 * last two supply the release and key IDs that describe the run.
 */
#include "cli/flash_image.h"

#include "image/embedded_image.h"
#include "image/image_table.h"
#include "image/signed_image.h"

#include <utility>

TDone LoadFlashImage(const std::vector<std::string>& files, bool lenient,
                     std::ostream& warnings, std::vector<THexInput>* inputs)
{
    // A command's image is the embedded one and its files, whatever an
    // earlier command in this process loaded.
    imageCount = 0;
    if (LoadEmbeddedImage(EmbeddedFirmwareLines()) != 0) {
        return TProblem("the embedded firmware image does not load");
    }
    for (const std::string& file : files) {
        TResult<std::string> bytes = ReadHexInput(file);
        if (!bytes) {
            return bytes.Problem();
        }
        // imageCount is taken before the load, while it is still the index of the first entry this
        // file will add. The input is handed over only after its load succeeds, so on failure
        // *inputs holds just the files before it.
        THexInput input{file, std::move(bytes.Value()), imageCount};
        if (TDone loaded = LoadHexInput(file, input.bytes, lenient, warnings); !loaded) {
            return loaded;
        }
        if (inputs != nullptr) {
            inputs->push_back(std::move(input));
        }
    }
    return {};
}

// Without keys nothing is checked and the release stays empty. Signature files pair with inputs by
// position; an input beyond their end uses its default path. Releases "A" and "B" join as "A + B",
// while a key ID already listed is not repeated. The first failure ends the check.
TResult<TImageRelease> CheckFlashSignatures(const std::vector<THexInput>& inputs,
                                            const std::vector<std::string>& signatureFiles,
                                            const std::vector<std::string>& trustedKeys)
{
    const TResult<std::vector<TMinisignKey>> keys = TrustedKeys(trustedKeys);
    if (!keys) {
        return keys.Problem().Within("--trusted-key");
    }
    TImageRelease image;
    if (keys.Value().empty()) {
        return image;
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string signature =
            i < signatureFiles.size() ? signatureFiles[i] : DefaultSignaturePath(inputs[i].name);
        const TResult<TImageRelease> checked =
            CheckImageSignature(inputs[i].bytes, signature, keys.Value());
        if (!checked) {
            return checked.Problem().Within(inputs[i].name);
        }
        const TImageRelease& file = checked.Value();
        image.release += (image.release.empty() ? "" : " + ") + file.release;
        if (image.keyId.find(file.keyId) == std::string::npos) {
            image.keyId += (image.keyId.empty() ? "" : ", ") + file.keyId;
        }
    }
    return image;
}

void SayImageProblem(const TProblem& problem, std::ostream& err)
{
    err << "korvat-flash: " << problem.Text() << "\n";
    for (const std::string& detail : problem.details) {
        err << "korvat-flash: " << detail << "\n";
    }
    if (!problem.advice.empty()) {
        err << "korvat-flash: (" << problem.advice << ")\n";
    }
}

// The closing words hold only if the check runs before the device is contacted.
void SaySignatureRefusal(const TProblem& problem, std::ostream& err)
{
    err << "korvat-flash: " << problem.Text() << "; nothing was sent to the device\n";
}

TImageRelease FlashImageRelease(const TFlashOptions& options, const TImageRelease& checked)
{
    if (options.hexFiles.empty()) {
        return {EmbeddedImageRelease(), ""};
    }
    return checked;
}

// Keys that cannot be read give an empty list here; CheckFlashSignatures is where that problem is
// reported.
std::vector<std::string> FlashTrustedKeyIds(const TFlashOptions& options)
{
    std::vector<std::string> ids;
    if (const TResult<std::vector<TMinisignKey>> keys = TrustedKeys(options.trustedKeys); keys) {
        for (const TMinisignKey& key : keys.Value()) {
            ids.push_back(KeyIdText(key.id));
        }
    }
    return ids;
}
