#include "cli/flash_image.h"

#include "image/embedded_image.h"
#include "image/image_table.h"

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

TImageRelease FlashImageRelease(const TFlashOptions& options)
{
    if (!options.testImageRelease.empty() || !options.testImageKeyId.empty()) {
        return {options.testImageRelease, options.testImageKeyId};
    }
    if (options.hexFiles.empty()) {
        return {EmbeddedImageRelease(), ""};
    }
    return {};
}

std::vector<std::string> FlashTrustedKeyIds(const TFlashOptions& options)
{
    if (options.testImageKeyId.empty()) {
        return {};
    }
    return {options.testImageKeyId};
}
