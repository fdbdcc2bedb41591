#include "image/embedded_image.h"

#include "image/embedded_firmware_data.h"
#include "image/hex_record.h"
#include "image/image_table.h"

const std::vector<std::string>& EmbeddedFirmwareLines()
{
    static const std::vector<std::string> lines(EMBEDDED_FIRMWARE_HEX,
                                                EMBEDDED_FIRMWARE_HEX + EMBEDDED_FIRMWARE_LINE_COUNT);
    return lines;
}

int LoadEmbeddedImage(const std::vector<std::string>& lines)
{
    THexRecordReader reader;
    for (const std::string& line : lines) {
        switch (reader.ReadLine(line)) {
        case TRecordResult::CONTINUE:
            break;
        case TRecordResult::END_RECORD:
            return imageCount == 0 ? -1 : 0;
        case TRecordResult::TABLE_FULL:
            return -1;
        case TRecordResult::ADDRESS_TOO_WIDE:
            // As a full table: an image that cannot be sent whole counts as empty.
            imageCount = 0;
            return -1;
        }
    }
    return 0;
}
