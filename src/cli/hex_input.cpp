#include "cli/hex_input.h"

#include "cli/host_system.h"

#include "image/hex_file_read.h"
#include "image/hex_record.h"
#include "image/hex_warnings.h"
#include "image/image_file.h"
#include "image/image_table.h"
#include "image/strict_hex_file.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Enough warnings to see what is wrong, few enough to read.
constexpr std::size_t MAX_WARNINGS = 20;

// "korvat-flash: [warning: ]FILE[:LINE]: "
void Where(std::ostream& err, const char* kind, const std::string& file, std::int32_t line)
{
    err << "korvat-flash: " << kind << file;
    if (line > 0) {
        err << ":" << line;
    }
    err << ": ";
}

struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// After a refusal for a record that no request can address (at `refusedLine`),
// names the file's other such records, so that one look shows them all.
void NameOtherRecordsBeyond(const std::string& file, std::string_view bytes,
                            std::int32_t refusedLine, std::ostream& err)
{
    std::size_t named = 0;
    for (const THexWarning& warning : CheckHexLines(HexTextLines(bytes))) {
        if (warning.kind != THexWarningKind::BEYOND_REQUEST_ADDRESSES ||
            warning.line == refusedLine) {
            continue;
        }
        if (++named > MAX_WARNINGS) {
            err << "korvat-flash: " << file << ": more such records not shown\n";
            return;
        }
        Where(err, "", file, warning.line);
        err << BeyondRequestAddressesText(warning.address, warning.count) << "\n";
    }
}

}  // namespace

bool ReadHexInput(const std::string& file, std::string* bytes, std::ostream& err)
{
    bytes->clear();
    std::unique_ptr<std::FILE, TFileCloser> in(OpenUtf8File(file, "rb"));
    if (!in) {
        err << "korvat-flash: " << file << ": cannot open: " << std::strerror(errno) << "\n";
        return false;
    }
    TImageLoadReport report;
    if (!ReadHexFileBytes(in.get(), bytes, &report)) {
        Where(err, "", file, report.line);
        err << report.reason << "\n";
        bytes->clear();
        return false;
    }
    return true;
}

bool LoadHexInput(const std::string& file, std::string_view bytes, bool lenient,
                  std::ostream& err)
{
    TImageLoadReport report;
    if (!lenient) {
        if (LoadStrictHexBytes(bytes, &report) != 0) {
            Where(err, "", file, report.line);
            err << report.reason << "\n";
            if (report.beyondRequestAddresses) {
                // No reading takes such a record: --lenient-hex is no way out.
                NameOtherRecordsBeyond(file, bytes, report.line, err);
            } else if (report.line > 0) {
                err << "korvat-flash: (--lenient-hex reads the file as the window's open button "
                       "does, without these checks)\n";
            }
            return false;
        }
        return true;
    }
    const std::int32_t before = imageCount;
    if (LoadImageBytes(bytes, &report) != 0) {
        Where(err, "", file, report.line);
        err << (report.reason.empty() ? "does not load" : report.reason) << "\n";
        if (report.beyondRequestAddresses) {
            NameOtherRecordsBeyond(file, bytes, report.line, err);
        }
        return false;
    }
    std::vector<THexFinding> findings = CheckHexBytes(bytes, MAX_WARNINGS + 1);
    const bool more = findings.size() > MAX_WARNINGS;
    if (more) {
        findings.resize(MAX_WARNINGS);
    }
    for (const THexFinding& finding : findings) {
        Where(err, "warning: ", file, finding.line);
        err << finding.reason << "\n";
    }
    if (more) {
        err << "korvat-flash: warning: " << file << ": more findings not shown\n";
    }
    if (imageCount == before && findings.empty()) {
        err << "korvat-flash: warning: " << file << " stores no image bytes\n";
    }
    return true;
}
