#include "image/image_file.h"

#include "image/hex_record.h"
#include "image/image_table.h"
#include "image/text_source.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace {

struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

// Reads the next piece of a line into `buffer`: the characters up to and
// including the line end, but at most LINE_BUFFER_LENGTH. A CR before LF is
// dropped, as a text-mode read on Windows does. Returns the number of
// characters read; 0 at the end of the file.
std::size_t ReadPiece(TTextSource& file, char (&buffer)[LINE_BUFFER_LENGTH + 1])
{
    std::size_t count = 0;
    while (count < LINE_BUFFER_LENGTH) {
        int c = file.Get();
        if (c == EOF) {
            break;
        }
        if (c == '\r') {
            int next = file.Get();
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                file.Unget(next);
            }
        }
        buffer[count++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    buffer[count] = '\0';
    return count;
}

// The result of a load that ended at an end record or at the end of the file.
TDone FinishAtEnd(std::int32_t line)
{
    if (imageCount == 0) {
        return TProblem::AtLine(line, "no data records");
    }
    return {};
}

TDone LoadImage(TTextSource& file)
{
    // A load that fails keeps the table as it was: a fragment of a file
    // must not be programmed, nor must it cost the entries before it (the
    // embedded image among them).
    const std::int32_t countBefore = imageCount;
    THexRecordReader reader;
    char buffer[LINE_BUFFER_LENGTH + 1];
    // The report names physical lines; the reader counts pieces (a longer
    // line is several), which is what the table's entries record.
    std::int32_t physicalLine = 0;
    bool pieceStartsLine = true;
    for (;;) {
        std::size_t length = ReadPiece(file, buffer);
        const bool continuesLine = !pieceStartsLine;
        if (length > 0) {
            if (pieceStartsLine && physicalLine < INT32_MAX) {
                ++physicalLine;
            }
            pieceStartsLine = buffer[length - 1] == '\n';
        }
        if (length == 0 && file.Failed()) {
            // A read that fails is not the end of the file: what was stored
            // may be a fragment of the image.
            std::string reason = std::string("read error: ") + std::strerror(errno);
            imageCount = countBefore;
            return TProblem::AtLine(physicalLine, std::move(reason));
        }
        if (length == 0) {
            return FinishAtEnd(physicalLine);
        }
        if (!reader.ExpectsDataLine() && buffer[0] != ':') {
            imageCount = countBefore;
            return TProblem::AtLine(physicalLine,
                           continuesLine ? "line longer than 398 characters (its rest is read "
                                           "as a line that does not begin with ':')"
                                         : "line does not begin with ':'");
        }
        // The line end is not part of the record's text.
        std::string_view line(buffer, buffer[length - 1] == '\n' ? length - 1 : length);
        switch (reader.ReadLine(line)) {
        case TRecordResult::CONTINUE:
            break;
        case TRecordResult::END_RECORD:
            return FinishAtEnd(physicalLine);
        case TRecordResult::TABLE_FULL:
            imageCount = countBefore;
            return TProblem::AtLine(physicalLine, "image table full (32000 entries)");
        case TRecordResult::ADDRESS_TOO_WIDE: {
            imageCount = countBefore;
            const TRefusedRecord& refused = reader.RefusedRecord();
            return WithFault(TProblem::AtLine(physicalLine, BeyondRequestAddressesText(
                                                                refused.address, refused.count)),
                             TImageFault::BEYOND_REQUEST_ADDRESSES);
        }
        }
    }
}

}  // namespace

TDone TryLoadImageFile(const std::string& path)
{
    TFile file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return TProblem::AtLine(0, std::string("cannot open: ") + std::strerror(errno));
    }
    TTextSource source(file.get());
    return LoadImage(source);
}

TDone LoadImageBytes(std::string_view bytes)
{
    TTextSource source(bytes);
    return LoadImage(source);
}

int LoadImageFile(const std::string& path)
{
    return TryLoadImageFile(path) ? 0 : -1;
}
