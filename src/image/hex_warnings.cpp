#include "image/hex_warnings.h"

#include "image/hex_record.h"

#include <string_view>

namespace {

std::string_view WithoutLineEnd(std::string_view text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::vector<std::string> HexTextLines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

std::vector<THexWarning> CheckHexLines(const std::vector<std::string>& lines)
{
    std::vector<THexWarning> warnings;
    bool dataLineNext = false;
    std::uint32_t upper = 0;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::int32_t lineNumber = static_cast<std::int32_t>(n + 1);
        const bool isDataLine = dataLineNext;
        dataLineNext = false;
        const THexRecord record = ParseHexRecord(WithoutLineEnd(lines[n]), TStartCode::ANY);
        if (record.fault != TRecordFault::NONE && record.fault != TRecordFault::BAD_CHECKSUM) {
            continue;
        }
        if (record.fault == TRecordFault::BAD_CHECKSUM) {
            THexWarning warning;
            warning.kind = THexWarningKind::BAD_CHECKSUM;
            warning.line = lineNumber;
            warning.expected = record.expectedChecksum;
            warning.found = record.checksum;
            warnings.push_back(warning);
        }

        const std::uint32_t type = isDataLine ? RECORD_TYPE_DATA : record.type;
        if (type == RECORD_TYPE_END) {
            break;
        }
        if (type == RECORD_TYPE_EXTENDED_LINEAR) {
            if (record.length >= 2) {
                upper = static_cast<std::uint32_t>(record.data[0] << 8 | record.data[1]);
            }
            dataLineNext = true;
            continue;
        }
        const std::uint32_t address = (upper << 16) + record.offset;
        // The readers store the record's bytes in pairs.
        const std::uint32_t stored = record.length - record.length % 2u;
        if (type == RECORD_TYPE_DATA && address != RECORD_SKIPPED_ADDRESS &&
            !FitsRequestAddresses(address, stored)) {
            THexWarning warning;
            warning.kind = THexWarningKind::BEYOND_REQUEST_ADDRESSES;
            warning.line = lineNumber;
            warning.address = address;
            warning.count = stored;
            warnings.push_back(warning);
            continue;
        }
        if (type == RECORD_TYPE_DATA && address != RECORD_SKIPPED_ADDRESS &&
            record.length % 2 != 0) {
            THexWarning warning;
            warning.kind = THexWarningKind::ODD_LENGTH;
            warning.line = lineNumber;
            warning.address = address + record.length - 1u;
            warning.value = record.data[record.length - 1u];
            warnings.push_back(warning);
        }
    }
    return warnings;
}
