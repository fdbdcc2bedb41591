// korvat-flash info: the image as the passes will see it, without a device.

#include "cli/info_command.h"

#include "app/image_analysis.h"
#include "app/programming_sequence.h"
#include "cli/flash_image.h"
#include "image/embedded_image.h"
#include "image/hex_record.h"
#include "image/hex_warnings.h"
#include "image/image_table.h"
#include "image/memory_map.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// One origin of image table entries: the embedded firmware or one --hex file. The range is
// half-open, so first 4000 and end 4600 mean entries 4000 to 4599, and equal values mean no
// entries.
struct TSource {
    std::string name;
    std::int32_t first = 0;  // its first entry
    std::int32_t end = 0;    // one past its last entry
    std::vector<std::string> lines;
};

// Finds the source whose range holds a table index. The result refers into the vector, so it is
// valid only while the vector is unchanged, and two results can be compared by address. The vector
// must not be empty, because an index outside all ranges falls back to the first source.
const TSource& SourceOf(const std::vector<TSource>& sources, std::int32_t index)
{
    for (const TSource& source : sources) {
        if (index >= source.first && index < source.end) {
            return source;
        }
    }
    return sources.front();
}

// Classifies a region by its first address alone; where the region ends is not looked at. An
// address in none of the ranges gives an empty string, which leaves the listing's last column
// blank.
const char* RegionName(std::uint32_t first)
{
    using namespace korvat;
    if (first < PROGRAM_MEMORY_SIZE) {
        return "program memory";
    }
    // This range includes its last address, while the other upper bounds here are one past the
    // end.
    if (first >= EEPROM_IMAGE_FIRST && first <= EEPROM_IMAGE_LAST) {
        return "EEPROM";
    }
    if (first >= CONFIG_ADDRESS && first < CONFIG_ADDRESS + CONFIG_SIZE) {
        return "configuration bytes";
    }
    if (first >= ID_ADDRESS && first < ID_ADDRESS + ID_SIZE) {
        return "ID bytes";
    }
    return "";
}

// Prints the total, then folds the unwritten entries into one line for each unbroken stretch.
// Entries are compared only with their neighbours in the list, so the folding relies on the order
// in which the analysis delivers them.
void PrintUnwritten(const TImageAnalysis& analysis, const std::vector<TSource>& sources,
                    std::ostream& out)
{
    char line[320];
    std::snprintf(line, sizeof line, "Bytes no pass writes: %zu\n", analysis.unwritten.size());
    out << line;
    const auto& list = analysis.unwritten;
    for (std::size_t i = 0; i < list.size();) {
        // A group: consecutive entries with consecutive addresses, one reason,
        // one source.
        std::size_t j = i + 1;
        // Index and address must both step by one from the previous entry, while reason and source
        // are held against the group's first. Entries 10, 11, 12 at 0x100 to 0x102 followed by
        // entry 13 at 0x200 make a group of three and then a new one. Sources are compared by
        // address, so a file given twice under one name still counts as two.
        while (j < list.size() && list[j].index == list[j - 1].index + 1 &&
               list[j].address == list[j - 1].address + 1 && list[j].reason == list[i].reason &&
               &SourceOf(sources, list[j].index) == &SourceOf(sources, list[i].index)) {
            ++j;
        }
        const TUnwrittenEntry& first = list[i];
        const TUnwrittenEntry& last = list[j - 1];
        const TSource& source = SourceOf(sources, first.index);
        const std::int32_t firstLine = ImageTable[first.index].line;
        const std::int32_t lastLine = ImageTable[last.index].line;
        std::string lines = firstLine == lastLine
                                ? "line " + std::to_string(firstLine)
                                : "lines " + std::to_string(firstLine) + "-" +
                                      std::to_string(lastLine);
        // The range shows its last address inclusively and j - i counts the entries:
        // 0x000100-0x000102 is 3 bytes.
        std::snprintf(line, sizeof line, "  0x%06X-0x%06X %5zu bytes  %s %s: %s",
                      static_cast<unsigned>(first.address), static_cast<unsigned>(last.address),
                      j - i, source.name.c_str(), lines.c_str(), UnwrittenReasonText(first.reason));
        out << line;
        // byIndex is used as an index into ImageTable, so a negative value must be kept out; the
        // line then ends after the reason.
        if (first.reason == TUnwrittenReason::SUPERSEDED && first.byIndex >= 0) {
            out << " (" << SourceOf(sources, first.byIndex).name << " line "
                << ImageTable[first.byIndex].line << ")";
        } else if (first.reason == TUnwrittenReason::PADDING_OVERWRITES) {
            std::snprintf(line, sizeof line, " (the run at 0x%06X)",
                          static_cast<unsigned>(first.byRun));
            out << line;
        }
        out << "\n";
        // j is at least i + 1, so each round consumes an entry and the loop ends.
        i = j;
    }
}

void PrintHexWarnings(const std::vector<TSource>& sources, std::ostream& out)
{
    out << "HEX records (the readers do not check these):\n";
    bool any = false;
    char line[200];
    for (const TSource& source : sources) {
        for (const THexWarning& warning : CheckHexLines(source.lines)) {
            any = true;
            switch (warning.kind) {
            case THexWarningKind::BAD_CHECKSUM:
                std::snprintf(line, sizeof line,
                              "  warning: %s line %d: checksum 0x%02X is wrong, the record's "
                              "bytes need 0x%02X\n",
                              source.name.c_str(), static_cast<int>(warning.line),
                              warning.found, warning.expected);
                break;
            case THexWarningKind::ODD_LENGTH:
                std::snprintf(line, sizeof line,
                              "  warning: %s line %d: odd record length; its last byte (0x%02X "
                              "for 0x%06X) is dropped, not stored\n",
                              source.name.c_str(), static_cast<int>(warning.line), warning.value,
                              static_cast<unsigned>(warning.address));
                break;
            case THexWarningKind::BEYOND_REQUEST_ADDRESSES:
                // The loaders refuse such a file, so only a source that
                // loaded anyway (the embedded one, were it so) shows one.
                out << "  warning: " << source.name << " line " << warning.line << ": "
                    << BeyondRequestAddressesText(warning.address, warning.count) << "\n";
                continue;
            }
            out << line;
        }
    }
    if (!any) {
        out << "  no wrong checksums, no odd-length records\n";
    }
}

}  // namespace

int RunInfoCommand(const TFlashOptions& options, TFlashIo& io)
{
    std::vector<THexInput> inputs;
    if (const TDone loaded = LoadFlashImage(options.hexFiles, options.lenientHex, io.err, &inputs);
        !loaded) {
        SayImageProblem(loaded.Problem(), io.err);
        return FLASH_EXIT_USAGE;
    }
    std::vector<TSource> sources;
    sources.push_back({"embedded firmware", 0,
                       inputs.empty() ? imageCount : inputs.front().firstEntry,
                       EmbeddedFirmwareLines()});
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const std::int32_t end = k + 1 < inputs.size() ? inputs[k + 1].firstEntry : imageCount;
        sources.push_back({inputs[k].name, inputs[k].firstEntry, end, HexTextLines(inputs[k].bytes)});
    }

    const TImageAnalysis analysis = AnalyseImage();
    std::ostream& out = io.out;
    char line[240];
    std::snprintf(line, sizeof line, "Image: %d entries in %d runs\n",
                  static_cast<int>(analysis.entries), analysis.runs);
    out << line;
    out << "Embedded image: " << EmbeddedImageName() << ", SHA-256 " << EmbeddedImageSha256()
        << (EMBEDDED_IMAGE_IS_STAND_IN ? " (the generated stand-in firmware)" : "") << "\n";
    for (const TSource& source : sources) {
        std::snprintf(line, sizeof line, "  %-24s %6d entries\n", source.name.c_str(),
                      static_cast<int>(source.end - source.first));
        out << line;
    }
    out << "Regions (in address order):\n";
    for (const TImageRegion& region : analysis.regions) {
        std::snprintf(line, sizeof line, "  0x%06X-0x%06X %6d entries  %s\n",
                      static_cast<unsigned>(region.first), static_cast<unsigned>(region.last),
                      static_cast<int>(region.entries), RegionName(region.first));
        out << line;
    }
    std::snprintf(line, sizeof line,
                  "Erase pass:          %d erases of %d bytes, 0x%06X-0x%06X\n", ERASE_BLOCKS,
                  ERASE_BLOCK_BYTES, static_cast<unsigned>(PROGRAM_START),
                  static_cast<unsigned>(PROGRAM_START + ERASE_BLOCKS * ERASE_BLOCK_BYTES - 1));
    out << line;
    std::snprintf(line, sizeof line,
                  "Program-memory pass: %d runs sent (command 0x02); skipped: %d starting below "
                  "0x200, %d all 0xFF\n",
                  analysis.programRunsSent, analysis.programRunsBelowStart,
                  analysis.programRunsAllFF);
    out << line;
    if (analysis.programRunsInEeprom > 0) {
        std::snprintf(line, sizeof line,
                      "                     %d of them lie in the EEPROM region and go with the "
                      "program-memory command\n",
                      analysis.programRunsInEeprom);
        out << line;
    }
    std::snprintf(line, sizeof line,
                  "EEPROM pass:         %d runs sent (command 0x05), those starting at "
                  "0x%06X-0x%06X\n",
                  analysis.eepromRunsSent, static_cast<unsigned>(EEPROM_WINDOW_FIRST),
                  static_cast<unsigned>(EEPROM_WINDOW_LAST));
    out << line;
    if (analysis.eepromRunsPastEnd > 0) {
        std::snprintf(line, sizeof line,
                      "                     %d of them reach past 0xF000FF\n",
                      analysis.eepromRunsPastEnd);
        out << line;
    }
    std::snprintf(line, sizeof line, "Upgrade steps:       %d\n", analysis.upgradeSteps);
    out << line;
    if (!analysis.programPassWouldWrite) {
        out << "The program-memory pass would write nothing: an upgrade would be refused.\n";
    }
    PrintUnwritten(analysis, sources, out);
    PrintHexWarnings(sources, out);
    return FLASH_EXIT_OK;
}
