#include "image/strict_hex_file.h"

#include "image/hex_record.h"
#include "image/image_table.h"
#include "image/text_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

namespace {

// The longest line the lenient loader reads whole: 399 characters a read,
// and a line of 399 leaves its line end for a second read.
constexpr std::size_t LONGEST_LINE = LINE_BUFFER_LENGTH - 1;

struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

std::string Format(const char* format, auto... values)
{
    char text[200];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Reads a file one physical line at a time: a line ends at LF or CR LF, and
// a line of any length is one line. Only the first KEPT characters are kept;
// the rest of a longer line is marked, and skipped only when the next line
// is asked for, so a huge line costs no memory and, when it is refused, no
// reading either.
class TPhysicalLineReader {
public:
    static constexpr std::size_t KEPT = 1024;

    explicit TPhysicalLineReader(TTextSource& source) : source_(source) {}

    // False at the end of the file (or on a read error: see Failed()).
    bool Next(std::string* line, bool* overlong)
    {
        line->clear();
        *overlong = false;
        if (skipRest_) {
            SkipRestOfLine();
        }
        bool any = false;
        for (;;) {
            int c = source_.Get();
            if (c == EOF) {
                break;
            }
            any = true;
            if (c == '\n') {
                break;
            }
            if (c == '\r') {
                int next = source_.Get();
                if (next == '\n') {
                    break;
                }
                if (next != EOF) {
                    source_.Unget(next);
                }
            }
            if (line->size() < KEPT) {
                line->push_back(static_cast<char>(c));
            } else {
                *overlong = true;
                skipRest_ = true;
                break;
            }
        }
        if (!any) {
            return false;
        }
        if (number_ < std::numeric_limits<std::int32_t>::max()) {
            ++number_;
        }
        return true;
    }
    bool Failed() const { return source_.Failed(); }
    std::int32_t Number() const { return number_; }

private:
    void SkipRestOfLine()
    {
        skipRest_ = false;
        for (;;) {
            int c = source_.Get();
            if (c == EOF || c == '\n') {
                return;
            }
        }
    }

    TTextSource& source_;
    std::int32_t number_ = 0;
    bool skipRest_ = false;
};

// The rules of the strict reader, one line at a time.
class THexLineChecker {
public:
    // "" when the line is good; else why not. `overlong`: the line has more
    // characters than `line` holds.
    std::string Check(std::string_view line, bool overlong, std::int32_t number)
    {
        beyondRequestAddresses_ = false;
        const std::int32_t extendedLine = extendedLine_;
        extendedLine_ = 0;
        if (endLine_ > 0) {
            if (line.empty() && !overlong) {
                return "";
            }
            return Format("text after the end record (line %d)", static_cast<int>(endLine_));
        }
        const THexRecord record = ParseHexRecord(line);
        if (record.fault == TRecordFault::EMPTY) {
            return "line does not begin with ':' (it is empty)";
        }
        if (record.fault == TRecordFault::NO_START_CODE) {
            return "line does not begin with ':'";
        }
        if (overlong || line.size() > LONGEST_LINE) {
            return Format("line longer than %zu characters", LONGEST_LINE);
        }
        switch (record.fault) {
        case TRecordFault::NONE:
            break;
        case TRecordFault::EMPTY:
        case TRecordFault::NO_START_CODE:
            break;  // refused above
        case TRecordFault::NOT_HEX: {
            const unsigned char c = static_cast<unsigned char>(line[record.column - 1]);
            return c >= 0x20 && c < 0x7F
                       ? Format("non-hex character '%c' in the record (column %zu)", c, record.column)
                       : Format("non-hex character 0x%02X in the record (column %zu)", c,
                                record.column);
        }
        case TRecordFault::TOO_SHORT:
            return Format("record of %zu characters is shorter than an empty record (%zu)",
                          line.size(), EMPTY_RECORD_CHARACTERS);
        case TRecordFault::ODD_DIGIT_COUNT:
        case TRecordFault::LENGTH_MISMATCH: {
            const unsigned length = record.length;
            return Format("record length 0x%02X (%u bytes) needs %zu characters, the line has %zu",
                          length, length, EMPTY_RECORD_CHARACTERS + 2 * std::size_t{length},
                          line.size());
        }
        case TRecordFault::BAD_CHECKSUM:
            return Format("record checksum 0x%02X is wrong, expected 0x%02X",
                          unsigned{record.checksum}, unsigned{record.expectedChecksum});
        }
        const unsigned length = record.length;
        const unsigned type = record.type;
        if (extendedLine > 0 && type != RECORD_TYPE_DATA) {
            return Format("the extended-address record on line %d is followed by a record of "
                          "type %02X, not by a data record",
                          static_cast<int>(extendedLine), type);
        }
        if (type == RECORD_TYPE_EXTENDED_LINEAR) {
            if (length != 2) {
                return Format("extended-address record holds %u bytes, not 2", length);
            }
            upper_ = static_cast<std::uint32_t>(record.data[0] << 8 | record.data[1]);
            extendedLine_ = number;
            return "";
        }
        if (type == RECORD_TYPE_END) {
            endLine_ = number;
            return "";
        }
        if (type != RECORD_TYPE_DATA) {
            return Format("record type %02X is not supported (only 00, 01 and 04)", type);
        }
        const std::uint32_t address = (upper_ << 16) + record.offset;
        if (!FitsRequestAddresses(address, length)) {
            beyondRequestAddresses_ = true;
            return BeyondRequestAddressesText(address, length);
        }
        if (length % 2 != 0) {
            return Format("odd record length %u: its last byte would not be stored", length);
        }
        if (address == RECORD_SKIPPED_ADDRESS && length > 0) {
            return "a data record at 0x30000 is not stored (the image skips that address)";
        }
        dataBytes_ += length;
        return "";
    }

    // What is wrong with the file as a whole once its `lines` lines are read.
    // `linesRefused`: some line had a finding, so its data, if any, was not
    // counted; whether the file holds data is then not known here.
    THexFinding Finish(std::int32_t lines, bool linesRefused = false) const
    {
        if (lines == 0) {
            return {0, "the file is empty"};
        }
        if (extendedLine_ > 0) {
            return {extendedLine_, "the extended-address record is not followed by a data record "
                                   "(the file ends)"};
        }
        if (endLine_ == 0) {
            return {lines, "no end record (type 01): the file may be cut short"};
        }
        if (dataBytes_ == 0 && !linesRefused) {
            return {0, "no data records"};
        }
        return {};
    }

    bool EndSeen() const { return endLine_ > 0; }
    // The last Check refused a record past LAST_IMAGE_ADDRESS.
    bool BeyondRequestAddresses() const { return beyondRequestAddresses_; }

private:
    bool beyondRequestAddresses_ = false;
    std::int32_t extendedLine_ = 0;  // an extended-address record waiting for its data record
    std::int32_t endLine_ = 0;
    std::uint32_t upper_ = 0;
    std::uint64_t dataBytes_ = 0;
};

std::string OpenError()
{
    return std::string("cannot open: ") + std::strerror(errno);
}

std::string ReadError()
{
    return std::string("read error: ") + std::strerror(errno);
}

TDone LoadStrictHex(TTextSource& source)
{
    const std::int32_t before = imageCount;
    // Every refusal leaves the table as the caller had it.
    auto refuse = [&](std::int32_t line, std::string reason) -> TDone {
        imageCount = before;
        return TProblem::AtLine(line, std::move(reason));
    };

    TPhysicalLineReader lines(source);
    THexLineChecker checker;
    THexRecordReader records;
    std::string line;
    bool overlong = false;
    while (lines.Next(&line, &overlong)) {
        const bool afterEnd = checker.EndSeen();
        std::string reason = checker.Check(line, overlong, lines.Number());
        if (!reason.empty()) {
            TDone refused = refuse(lines.Number(), std::move(reason));
            if (checker.BeyondRequestAddresses()) {
                refused = WithFault(refused.Problem(), TImageFault::BEYOND_REQUEST_ADDRESSES);
            }
            return refused;
        }
        if (afterEnd) {
            continue;  // the lenient loader reads nothing after the end record
        }
        switch (records.ReadLine(line)) {
        case TRecordResult::CONTINUE:
        case TRecordResult::END_RECORD:
            break;
        case TRecordResult::TABLE_FULL:
            return refuse(lines.Number(), "image table full (32000 entries)");
        case TRecordResult::ADDRESS_TOO_WIDE:
            // The checker refuses every such record first; kept for safety.
            return WithFault(refuse(lines.Number(),
                                    BeyondRequestAddressesText(records.RefusedRecord().address,
                                                               records.RefusedRecord().count))
                                 .Problem(),
                             TImageFault::BEYOND_REQUEST_ADDRESSES);
        }
    }
    if (lines.Failed()) {
        return refuse(lines.Number(), ReadError());
    }
    const THexFinding finding = checker.Finish(lines.Number());
    if (!finding.reason.empty()) {
        return refuse(finding.line, finding.reason);
    }
    return {};
}

std::vector<THexFinding> CheckHex(TTextSource& source, std::size_t maxFindings)
{
    std::vector<THexFinding> findings;
    TPhysicalLineReader lines(source);
    THexLineChecker checker;
    std::string line;
    bool overlong = false;
    while (lines.Next(&line, &overlong)) {
        const bool afterEnd = checker.EndSeen();
        std::string reason = checker.Check(line, overlong, lines.Number());
        if (!reason.empty()) {
            findings.push_back({lines.Number(), std::move(reason)});
            // Past the end record one finding says it all.
            if (afterEnd || findings.size() >= maxFindings) {
                return findings;
            }
        }
    }
    if (lines.Failed()) {
        findings.push_back({lines.Number(), ReadError()});
        return findings;
    }
    THexFinding finding = checker.Finish(lines.Number(), !findings.empty());
    if (!finding.reason.empty()) {
        findings.push_back(std::move(finding));
    }
    return findings;
}

}  // namespace

TDone LoadStrictHexFile(const std::string& path)
{
    TFile file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return TProblem::AtLine(0, OpenError());
    }
    TTextSource source(file.get());
    return LoadStrictHex(source);
}

TDone LoadStrictHexBytes(std::string_view bytes)
{
    TTextSource source(bytes);
    return LoadStrictHex(source);
}

std::vector<THexFinding> CheckHexFile(const std::string& path, std::size_t maxFindings)
{
    if (maxFindings == 0) {
        return {};
    }
    TFile file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return {{0, OpenError()}};
    }
    TTextSource source(file.get());
    return CheckHex(source, maxFindings);
}

std::vector<THexFinding> CheckHexBytes(std::string_view bytes, std::size_t maxFindings)
{
    if (maxFindings == 0) {
        return {};
    }
    TTextSource source(bytes);
    return CheckHex(source, maxFindings);
}
