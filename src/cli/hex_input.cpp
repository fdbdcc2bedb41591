/*
 * Reads a HEX file's bytes in one step and loads bytes into the image table in another, so the
 * caller holds them in between. A failure in either step comes back as a problem with the file's
 * name, and its line if known, put in front of the reader's reason. The strict path ends at a
 * refusal; the lenient path loads first and then goes over the same bytes again for findings,
 * which it only prints.
 */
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
    // Zero or less stands for the whole file, so no number is written: "warning: ", a.hex and 12
    // give "korvat-flash: warning: a.hex:12: ".
    if (line > 0) {
        err << ":" << line;
    }
    err << ": ";
}

// unique_ptr calls this only for a non-null pointer, so a failed open never reaches fclose.
struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// After a refusal for a record that no request can address (at `refusedLine`),
// the file's other such records, so that one look shows them all.
std::vector<std::string> OtherRecordsBeyond(const std::string& file, std::string_view bytes,
                                            std::int32_t refusedLine)
{
    std::vector<std::string> named;
    for (const THexWarning& warning : CheckHexLines(HexTextLines(bytes))) {
        if (warning.kind != THexWarningKind::BEYOND_REQUEST_ADDRESSES ||
            warning.line == refusedLine) {
            continue;
        }
        // Tested before adding, so the list ends at 20 records plus this closing line; with
        // exactly 20 others the line does not appear.
        if (named.size() == MAX_WARNINGS) {
            named.push_back(file + ": more such records not shown");
            break;
        }
        named.push_back(file + ":" + std::to_string(warning.line) + ": " +
                        BeyondRequestAddressesText(warning.address, warning.count));
    }
    return named;
}

bool BeyondRequestAddresses(const TProblem& problem)
{
    return problem.kind == static_cast<int>(TImageFault::BEYOND_REQUEST_ADDRESSES);
}

}  // namespace

TResult<std::string> ReadHexInput(const std::string& file)
{
    std::unique_ptr<std::FILE, TFileCloser> in(OpenUtf8File(file, "rb"));
    if (!in) {
        return TProblem(file, std::string("cannot open: ") + std::strerror(errno));
    }
    TResult<std::string> read = ReadHexFileBytes(in.get());
    if (!read) {
        const TProblem& problem = read.Problem();
        return problem.Within(problem.line > 0 ? file + ":" + std::to_string(problem.line) : file);
    }
    return read;
}

TDone LoadHexInput(const std::string& file, std::string_view bytes, bool lenient,
                   std::ostream& warnings)
{
    // The file and its line in front of the reader's reason; a record no
    // request can address brings the file's others along.
    auto refused = [&file, bytes](const TProblem& problem) {
        // The wrapped problem's kind and line are read again below and by the caller of this
        // lambda, so both must survive Within().
        TProblem outer = problem.Within(problem.line > 0 ? file + ":" + std::to_string(problem.line)
                                                         : file);
        if (BeyondRequestAddresses(outer)) {
            outer.details = OtherRecordsBeyond(file, bytes, outer.line);
        }
        return outer;
    };
    if (!lenient) {
        if (const TDone loaded = LoadStrictHexBytes(bytes); !loaded) {
            TProblem problem = refused(loaded.Problem());
            // No reading takes such a record: --lenient-hex is no way out.
            if (problem.line > 0 && !BeyondRequestAddresses(problem)) {
                problem.advice = "--lenient-hex reads the file as the window's open button "
                                 "does, without these checks";
            }
            return problem;
        }
        return {};
    }
    // The table may already hold entries from earlier files, so only a comparison with this count
    // tells whether this one added any.
    const std::int32_t before = imageCount;
    if (const TDone loaded = LoadImageBytes(bytes); !loaded) {
        return refused(loaded.Problem());
    }
    // One more than is shown, to learn whether there are more: 21 findings print 20 and the
    // closing line, exactly 20 print no closing line.
    std::vector<THexFinding> findings = CheckHexBytes(bytes, MAX_WARNINGS + 1);
    const bool more = findings.size() > MAX_WARNINGS;
    if (more) {
        findings.resize(MAX_WARNINGS);
    }
    for (const THexFinding& finding : findings) {
        Where(warnings, "warning: ", file, finding.line);
        warnings << finding.reason << "\n";
    }
    if (more) {
        warnings << "korvat-flash: warning: " << file << ": more findings not shown\n";
    }
    // Printed only without findings, since those already point to what is wrong with the file.
    if (imageCount == before && findings.empty()) {
        warnings << "korvat-flash: warning: " << file << " stores no image bytes\n";
    }
    return {};
}
