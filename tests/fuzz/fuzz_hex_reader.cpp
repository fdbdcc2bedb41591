// Any bytes as an Intel HEX file: the file loader and the strict reader, and
// the same bytes split into lines for the memo reader and for `info`'s
// warnings. The readers must stay inside the image table, keep imageCount even
// and within the table, and report success only with entries in the table.
// Each reader runs twice: on an empty table, and on one nearly full so that
// the table-full path is reached by short inputs.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "image/embedded_image.h"
#include "image/hex_warnings.h"
#include "image/image_file.h"
#include "image/strict_hex_file.h"
#include "image/image_table.h"

namespace {

constexpr std::int32_t NEARLY_FULL = MAX_IMAGE_ENTRIES - 64;

// One scratch file for the whole run, removed at exit.
const std::string& ScratchPath()
{
    static const std::string path = [] {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(dir) + "/korvat-fuzz-hex-XXXXXX";
        const int fd = mkstemp(pattern.data());
        FUZZ_CHECK(fd >= 0);
        close(fd);
        return pattern;
    }();
    static const bool registered = [] {
        std::atexit([] { std::remove(ScratchPath().c_str()); });
        return true;
    }();
    (void)registered;
    return path;
}

void WriteScratch(const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(ScratchPath().c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, file) == size);
    FUZZ_CHECK(std::fclose(file) == 0);
}

// The memo's view of the bytes: one line per LF, a CR before it dropped.
std::vector<std::string> SplitLines(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            if (!lines.back().empty() && lines.back().back() == '\r') {
                lines.back().pop_back();
            }
            lines.emplace_back();
        } else {
            lines.back().push_back(static_cast<char>(data[i]));
        }
    }
    return lines;
}

void CheckTable(int result, std::int32_t before)
{
    FUZZ_CHECK(result == 0 || result == -1);
    FUZZ_CHECK(imageCount >= 0 && imageCount <= MAX_IMAGE_ENTRIES);
    FUZZ_CHECK(imageCount % 2 == 0);
    // Entries are only ever appended (or the count dropped to 0).
    FUZZ_CHECK(imageCount == 0 || imageCount >= before);
    for (std::int32_t i = before; i < imageCount; ++i) {
        FUZZ_CHECK(ImageTable[i].value <= 0xFF);
        FUZZ_CHECK(ImageTable[i].line >= 1);
    }
}

// The readers only append, so the entries below `count` are what an earlier
// load left; only the count matters to them.
void Prefill(std::int32_t count)
{
    imageCount = count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    WriteScratch(data, size);
    const std::vector<std::string> lines = SplitLines(data, size);
    for (const std::int32_t before : {0, NEARLY_FULL}) {
        Prefill(before);
        const TDone loaded = TryLoadImageFile(ScratchPath());
        const int fileResult = loaded ? 0 : -1;
        CheckTable(fileResult, before);
        FUZZ_CHECK(loaded || !loaded.Problem().what.empty());
        FUZZ_CHECK(fileResult != 0 || imageCount > 0);
        FUZZ_CHECK(loaded || loaded.Problem().line >= 0);

        // The strict reader either stores exactly what the lenient one
        // stored, or refuses and leaves the table as it was.
        const std::vector<ImageEntry> lenient(ImageTable + before,
                                              ImageTable + std::max(before, imageCount));
        const std::int32_t lenientCount = imageCount;
        Prefill(before);
        const TDone strict = LoadStrictHexFile(ScratchPath());
        const int strictResult = strict ? 0 : -1;
        FUZZ_CHECK(strict || !strict.Problem().what.empty());
        FUZZ_CHECK(strict || strict.Problem().line >= 0);
        if (strictResult == 0) {
            FUZZ_CHECK(fileResult == 0 && imageCount == lenientCount);
            for (std::size_t i = 0; i < lenient.size(); ++i) {
                const ImageEntry& entry = ImageTable[before + static_cast<std::int32_t>(i)];
                FUZZ_CHECK(entry.address == lenient[i].address && entry.value == lenient[i].value &&
                           entry.line == lenient[i].line);
            }
        } else {
            FUZZ_CHECK(imageCount == before);
        }

        Prefill(before);
        CheckTable(LoadEmbeddedImage(lines), before);
    }
    // The warnings `info` shows take the same lines apart exactly, storing nothing.
    for (const THexWarning& warning : CheckHexLines(lines)) {
        FUZZ_CHECK(warning.line >= 1 && static_cast<std::size_t>(warning.line) <= lines.size());
    }
    imageCount = 0;
    return 0;
}
