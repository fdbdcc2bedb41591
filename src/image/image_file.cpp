#include "image/image_file.h"

#include "image/hex_record.h"
#include "image/image_table.h"
#include "image/text_source.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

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

int Finish(int result, std::int32_t line, const char* reason, TImageLoadReport* report)
{
    if (report != nullptr) {
        report->line = line;
        report->reason = result == 0 ? "" : reason;
        report->beyondRequestAddresses = false;
    }
    return result;
}

// The result of a load that ended at an end record or at the end of the file.
int FinishAtEnd(std::int32_t line, TImageLoadReport* report)
{
    return Finish(imageCount == 0 ? -1 : 0, line, "no data records", report);
}

int LoadImage(TTextSource& file, TImageLoadReport* report)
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
            return Finish(-1, physicalLine, reason.c_str(), report);
        }
        if (length == 0) {
            return FinishAtEnd(physicalLine, report);
        }
        if (!reader.ExpectsDataLine() && buffer[0] != ':') {
            imageCount = countBefore;
            return Finish(-1, physicalLine,
                          continuesLine ? "line longer than 398 characters (its rest is read "
                                          "as a line that does not begin with ':')"
                                        : "line does not begin with ':'",
                          report);
        }
        // The line end is not part of the record's text.
        std::string_view line(buffer, buffer[length - 1] == '\n' ? length - 1 : length);
        switch (reader.ReadLine(line)) {
        case TRecordResult::CONTINUE:
            break;
        case TRecordResult::END_RECORD:
            return FinishAtEnd(physicalLine, report);
        case TRecordResult::TABLE_FULL:
            imageCount = countBefore;
            return Finish(-1, physicalLine, "image table full (32000 entries)", report);
        case TRecordResult::ADDRESS_TOO_WIDE: {
            imageCount = countBefore;
            const TRefusedRecord& refused = reader.RefusedRecord();
            const int result = Finish(-1, physicalLine,
                                      BeyondRequestAddressesText(refused.address, refused.count).c_str(),
                                      report);
            if (report != nullptr) {
                report->beyondRequestAddresses = true;
            }
            return result;
        }
        }
    }
}

}  // namespace

int LoadImageFile(const std::string& path, TImageLoadReport* report)
{
    TFile file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        std::string reason = std::string("cannot open: ") + std::strerror(errno);
        return Finish(-1, 0, reason.c_str(), report);
    }
    TTextSource source(file.get());
    return LoadImage(source, report);
}

int LoadImageBytes(std::string_view bytes, TImageLoadReport* report)
{
    TTextSource source(bytes);
    return LoadImage(source, report);
}

int LoadImageFile(const std::string& path)
{
    return LoadImageFile(path, nullptr);
}
