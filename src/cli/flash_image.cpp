#include "cli/flash_image.h"

#include "cli/flash_options.h"
#include "image/embedded_image.h"
#include "image/image_table.h"

int LoadFlashImage(const std::vector<std::string>& files, bool lenient, std::ostream& err,
                   std::vector<THexInput>* inputs)
{
    // A command's image is the embedded one and its files, whatever an
    // earlier command in this process loaded.
    imageCount = 0;
    if (LoadEmbeddedImage(EmbeddedFirmwareLines()) != 0) {
        err << "korvat-flash: the embedded firmware image does not load\n";
        return FLASH_EXIT_USAGE;
    }
    for (const std::string& file : files) {
        THexInput input{file, {}, imageCount};
        if (!ReadHexInput(file, &input.bytes, err) ||
            !LoadHexInput(file, input.bytes, lenient, err)) {
            return FLASH_EXIT_USAGE;
        }
        if (inputs != nullptr) {
            inputs->push_back(std::move(input));
        }
    }
    return FLASH_EXIT_OK;
}
