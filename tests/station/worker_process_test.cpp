// The workers' side of the pipe on its own: lines split wherever the reads
// end, and a worker's arguments quoted into Windows' one command line.

#include "station/worker_process.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include <string>
#include <vector>

namespace {

TEST(StationWorker, LinesAreSplitWhereverTheReadsEnd)
{
    std::string pending = "{\"a\": 1}\r\n{\"b\"";
    std::vector<std::string> lines;
    TakeLines(&pending, false, &lines);
    EXPECT_EQ(lines, std::vector<std::string>{"{\"a\": 1}"});
    EXPECT_EQ(pending, "{\"b\"");
    pending += ": 2}\nend without a newline";
    TakeLines(&pending, true, &lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\": 1}", "{\"b\": 2}",
                                               "end without a newline"}));
    EXPECT_TRUE(pending.empty());
}

// A worker's arguments survive Windows' one command line: on Windows each
// is split back by CommandLineToArgvW itself.
TEST(StationWorker, WindowsCommandLineQuotesEachArgument)
{
    const struct {
        std::vector<std::string> argv;
        const char* line;
    } cases[] = {
        {{"C:\\k\\korvat-flash.exe", "--port", "COM3"}, "C:\\k\\korvat-flash.exe --port COM3"},
        {{"C:\\Program Files\\K\\korvat-flash.exe", "--hex", "a b.hex"},
         "\"C:\\Program Files\\K\\korvat-flash.exe\" --hex \"a b.hex\""},
        {{"p", ""}, "p \"\""},
        {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
        {{"p", "C:\\dir with space\\"}, "p \"C:\\dir with space\\\\\""},
        {{"p", "a\\\\\"b"}, "p \"a\\\\\\\\\\\"b\""},
        {{"p", "tab\there"}, "p \"tab\there\""},
        {{"p", "C:\\no\\quote\\"}, "p C:\\no\\quote\\"},
    };
    for (const auto& each : cases) {
        const std::string line = WindowsCommandLine(each.argv);
        EXPECT_EQ(line, each.line);
#ifdef _WIN32
        const std::wstring wide(line.begin(), line.end());
        int count = 0;
        wchar_t** split = CommandLineToArgvW(wide.c_str(), &count);
        ASSERT_NE(split, nullptr);
        std::vector<std::string> back;
        for (int i = 0; i < count; ++i) {
            const std::wstring arg = split[i];
            back.emplace_back(arg.begin(), arg.end());
        }
        LocalFree(split);
        EXPECT_EQ(back, each.argv) << line;
#endif
    }
}

}  // namespace
