#include "cli/hex_input.h"

#include "cli/host_system.h"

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

}  // namespace

TResult<std::string> ReadHexInput(const std::string& file)
{
    std::unique_ptr<std::FILE, TFileCloser> in(OpenUtf8File(file, "rb"));
    if (!in) {
        return TProblem(file, std::string("cannot open: ") + std::strerror(errno));
    }
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const std::size_t count = std::fread(chunk, 1, sizeof chunk, in.get());
        bytes.append(chunk, count);
        if (count < sizeof chunk) {
            break;
        }
    }
    if (std::ferror(in.get()) != 0) {
        return TProblem(file, std::string("read error: ") + std::strerror(errno));
    }
    return bytes;
}

TDone LoadHexInput(const std::string& file, std::string_view bytes, bool lenient,
                   std::ostream& warnings)
{
    // The file and its line in front of the reader's reason.
    auto refused = [&file](const TProblem& problem) {
        return problem.Within(problem.line > 0 ? file + ":" + std::to_string(problem.line)
                                               : file);
    };
    if (!lenient) {
        if (const TDone loaded = LoadStrictHexBytes(bytes); !loaded) {
            TProblem problem = refused(loaded.Problem());
            if (problem.line > 0) {
                problem.advice = "--lenient-hex reads the file as the window's open button "
                                 "does, without these checks";
            }
            return problem;
        }
        return {};
    }
    const std::int32_t before = imageCount;
    if (const TDone loaded = LoadImageBytes(bytes); !loaded) {
        return refused(loaded.Problem());
    }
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
    if (imageCount == before && findings.empty()) {
        warnings << "korvat-flash: warning: " << file << " stores no image bytes\n";
    }
    return {};
}
