// LoadImageFile: where the file reader departs from the memo reader (source
// of lines, the ':' check, the end of the file, pieces of long lines), what
// it reports, and that the file is closed on every way out.

#include "image/embedded_image.h"
#include "image/image_file.h"
#include "image/image_table.h"
#include "image_test_support.h"

#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
// From kernel32 (windows.h's macros would clash with this file's names).
extern "C" __declspec(dllimport) void* __stdcall GetCurrentProcess();
extern "C" __declspec(dllimport) int __stdcall GetProcessHandleCount(void* process,
                                                                    unsigned long* count);
#endif

namespace {

// Open descriptors of this process, where the system lists them (on
// Windows: its open handles; a file left open keeps one).
long OpenDescriptors()
{
#if defined(_WIN32)
    unsigned long handles = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &handles) != 0 ? static_cast<long>(handles) : -1;
#endif
    std::error_code error;
    std::filesystem::directory_iterator it("/proc/self/fd", error);
    if (error) {
        return -1;
    }
    long count = 0;
    for (; it != std::filesystem::directory_iterator(); ++it) {
        ++count;
    }
    return count;
}

const std::vector<ImageEntry> PREFILL = {{0x400, 0xEE, 1}, {0x401, 0xFF, 1}};
const char* const NO_START_CODE = "line does not begin with ':'";
const char* const NO_DATA = "no data records";
const char* const LONG_LINE =
    "line longer than 398 characters (its rest is read as a line that does not begin with ':')";

class ImageFile : public TImageTableTest {
protected:
    void Prefill() { ASSERT_EQ(LoadEmbeddedImage({Data(0x0400, {0xEE, 0xFF})}), 0); }

    // Loads `content` from a file and checks that no descriptor is left open.
    int Load(const std::string& content, TLoadSeen* report)
    {
        return LoadPath(dir_.Write("image.hex", content), report);
    }
    int LoadPath(const std::string& path, TLoadSeen* report)
    {
        long before = OpenDescriptors();
        int result = Seen(TryLoadImageFile(path), report);
        EXPECT_EQ(OpenDescriptors(), before) << "the file was left open";
        return result;
    }

    TTempDir dir_;
};

struct TFileCase {
    const char* name;
    bool prefilled;  // the table holds PREFILL before the load
    std::string content;
    int result;
    std::vector<ImageEntry> stored;  // the file's entries, behind any prefill
    const char* reason;
    std::int32_t line;  // the problem's; 0 when the load is done
    bool failedMidway = false;  // the load failed after storing: the table is as before it
};

void PrintTo(const TFileCase& c, std::ostream* out) { *out << c.name; }

const std::vector<TFileCase> FILE_CASES = {
    {"WellFormedFileIsAppendedBehindTheTable", true,
     JoinLines({Data(0x0010, {1, 2}), Extended(0x00F0), Data(0x0000, {3, 4}), END_RECORD_LINE}), 0,
     {{0x10, 1, 1}, {0x11, 2, 1}, {0xF00000, 3, 3}, {0xF00001, 4, 3}}, "", 0},
    {"CrLfLineEndsAndNoFinalLineEnd", true, Data(0x0010, {1, 2}) + "\r\n" + Data(0x0020, {3, 4}), 0,
     {{0x10, 1, 1}, {0x11, 2, 1}, {0x20, 3, 2}, {0x21, 4, 2}}, "", 0},
    {"EmptyFirstLineFailsAndKeepsTheTable", true, JoinLines({"", Data(0x0010, {1, 2}), END_RECORD_LINE}), -1, {},
     NO_START_CODE, 1, true},
    {"LineWithoutStartCodeBeforeTheEndKeepsTheTable", true,
     JoinLines({Data(0x0010, {1, 2}), " " + Data(0x0020, {3, 4}), END_RECORD_LINE}), -1, {}, NO_START_CODE, 2,
     true},
    {"BlankLineBeforeTheEndKeepsTheTable", true,
     JoinLines({Data(0x0010, {1, 2}), "", Data(0x0020, {3, 4})}), -1, {}, NO_START_CODE, 2, true},
    {"LineAfterExtendedRecordNeedsNoStartCode", true,
     JoinLines({Extended(0x0020), "X02000000AABB", END_RECORD_LINE}), 0,
     {{0x200000, 0xAA, 2}, {0x200001, 0xBB, 2}}, "", 0},
    {"LinesAfterTheEndRecordAreNeverRead", true,
     JoinLines({Data(0x0010, {1, 2}), END_RECORD_LINE, "not hex at all", "", Data(0x0030, {5, 6})}), 0,
     {{0x10, 1, 1}, {0x11, 2, 1}}, "", 0},
    {"FileWithoutEndRecordStoresEverything", true, JoinLines({Data(0x0010, {1, 2}), Data(0x0020, {3, 4})}), 0,
     {{0x10, 1, 1}, {0x11, 2, 1}, {0x20, 3, 2}, {0x21, 4, 2}}, "", 0},
    {"FileWithoutEndRecordThatLeavesTheTableEmptyFails", false, JoinLines({Record(5, 0, {0, 0, 0, 0})}), -1,
     {}, NO_DATA, 1},
    {"EndRecordWithAnEmptyTableFails", false, JoinLines({END_RECORD_LINE}), -1, {}, NO_DATA, 1},
    {"EndRecordAfterEarlierEntriesSucceeds", true, JoinLines({END_RECORD_LINE}), 0, {}, "", 0},
    {"EmptyFileWithAnEmptyTableFails", false, "", -1, {}, NO_DATA, 0},
    {"FileEndingWithExtendedRecordStoresNothingForIt", true,
     JoinLines({Data(0x0010, {1, 2}), Extended(0x0030)}), 0, {{0x10, 1, 1}, {0x11, 2, 1}}, "", 0},
    {"OnlyAnExtendedRecordWithAnEmptyTableFails", false, JoinLines({Extended(0x0030)}), -1, {}, NO_DATA, 1},
};

class ImageFileCases : public ImageFile, public ::testing::WithParamInterface<TFileCase> {};

TEST_P(ImageFileCases, LoadsAndReports)
{
    const TFileCase& c = GetParam();
    if (c.prefilled) {
        Prefill();
    }
    TLoadSeen report;
    EXPECT_EQ(Load(c.content, &report), c.result);
    EXPECT_EQ(report.reason, c.reason);
    EXPECT_EQ(report.line, c.line);
    std::vector<ImageEntry> expected;
    if (c.prefilled) {
        expected = PREFILL;
    }
    expected.insert(expected.end(), c.stored.begin(), c.stored.end());
    EXPECT_EQ(Entries(), expected);
    // Without a report the load behaves the same.
    ResetImageTable();
    if (c.prefilled) {
        Prefill();
    }
    EXPECT_EQ(LoadImageFile(dir_.Write("image.hex", c.content)), c.result);
    EXPECT_EQ(Entries(), expected);
}

INSTANTIATE_TEST_SUITE_P(File, ImageFileCases, ::testing::ValuesIn(FILE_CASES),
                         [](const ::testing::TestParamInfo<TFileCase>& info) { return info.param.name; });

TEST_F(ImageFile, MissingFileFailsAndLeavesTheTableUnchanged)
{
    Prefill();
    TLoadSeen report;
    EXPECT_EQ(LoadPath((dir_.Path() / "absent.hex").string(), &report), -1);
    EXPECT_EQ(report.reason, "cannot open: No such file or directory");
    EXPECT_EQ(report.line, 0);
    EXPECT_EQ(Entries(), PREFILL);
}

TEST_F(ImageFile, UnreadableFileFailsAndLeavesTheTableUnchanged)
{
    Prefill();
    TLoadSeen report;
    EXPECT_EQ(LoadPath(dir_.Path().string(), &report), -1);
#if defined(_WIN32)
    // Windows refuses to open a folder as a file at all.
    EXPECT_EQ(report.reason.rfind("cannot open: ", 0), 0u) << report.reason;
#else
    EXPECT_EQ(report.reason.rfind("read error: ", 0), 0u) << report.reason;
#endif
    EXPECT_EQ(Entries(), PREFILL);
}

// A record line padded to `length` characters (its checksum is not read):
// length 0xC0, 96 pairs of 0x5A, 393 characters before the padding.
std::string PaddedRecordLine(std::size_t length)
{
    std::string line = Data(0x0000, std::vector<std::uint8_t>(0xC0, 0x5A));
    line.resize(length, '0');
    return line;
}

TEST_F(ImageFile, LongLinesAreReadAtMost399CharactersAtATime)
{
    struct {
        const char* name;
        std::string content;
        int result;
        std::int32_t count;
    } cases[] = {
        {"398 and its line end fit one read", PaddedRecordLine(398) + "\n" + END_RECORD_LINE + "\n", 0, 192},
        {"a CR LF line end counts once", PaddedRecordLine(398) + "\r\n" + END_RECORD_LINE + "\r\n", 0, 192},
        {"399 leave the line end to a piece of its own", PaddedRecordLine(399) + "\n" + END_RECORD_LINE + "\n",
         -1, 0},  // the table was empty before, and is again
        {"the rest of a longer line is a line without ':'", PaddedRecordLine(420) + "\n", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetImageTable();
        TLoadSeen report;
        EXPECT_EQ(Load(c.content, &report), c.result);
        EXPECT_EQ(imageCount, c.count);
        if (c.result != 0) {
            // The report names the physical line, not the piece.
            EXPECT_EQ(report.reason, LONG_LINE);
            EXPECT_EQ(report.line, 1);
        }
    }
    // The first piece was stored before the failure; it no longer counts.
    EXPECT_EQ(ImageTable[191], (ImageEntry{191, 0x5A, 1}));
}

TEST_F(ImageFile, ReportNamesPhysicalLinesWhateverTheirLength)
{
    // Lines 1 and 2 are read in many pieces each (the first after an
    // extended-address record, so its first piece is taken as data); the
    // report still counts lines, while the entries count pieces.
    const std::string longData = "X" + std::string(1'000'000, '0');
    const std::string longText = ":" + std::string(1'000'000, 'Z');
    TLoadSeen report;
    EXPECT_EQ(Load(JoinLines({Extended(0), longData}), &report), -1);
    EXPECT_EQ(report.line, 2);
    EXPECT_EQ(report.reason, LONG_LINE);

    EXPECT_EQ(Load(JoinLines({longText, Data(0x0010, {1, 2}), "bad"}), &report), -1);
    EXPECT_EQ(report.line, 1);
    EXPECT_EQ(report.reason, LONG_LINE);

    EXPECT_EQ(Load(JoinLines({Data(0x0010, {1, 2}), Data(0x0020, {3, 4}), "bad"}, "\r\n"), &report), -1);
    EXPECT_EQ(report.line, 3);
    EXPECT_EQ(report.reason, NO_START_CODE);
}

TEST_F(ImageFile, FileAfterTheEmbeddedImageStartsWithUpperDigitsZero)
{
    ASSERT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), 0);
    std::vector<ImageEntry> embedded = Entries();
    ASSERT_EQ(embedded.size(), 8470u);
    std::string file = JoinLines({Data(0x0010, {1, 2, 3, 4}), Extended(0x00F0), Data(0x0002, {5, 6}),
                                  END_RECORD_LINE});
    EXPECT_EQ(Load(file, nullptr), 0);
    ASSERT_EQ(imageCount, 8470 + 6);
    EXPECT_EQ(std::vector<ImageEntry>(ImageTable, ImageTable + 8470), embedded);
    EXPECT_EQ(ImageTable[8470], (ImageEntry{0x10, 1, 1}));
    EXPECT_EQ(ImageTable[8474], (ImageEntry{0xF00002, 5, 3}));
}

TEST_F(ImageFile, LoadingTheSameFileTwiceStoresItTwice)
{
    std::string path = dir_.Write("twice.hex", JoinLines({Data(0x0010, {1, 2}), END_RECORD_LINE}));
    ASSERT_EQ(LoadPath(path, nullptr), 0);
    ASSERT_EQ(LoadPath(path, nullptr), 0);
    std::vector<ImageEntry> expected = {{0x10, 1, 1}, {0x11, 2, 1}, {0x10, 1, 1}, {0x11, 2, 1}};
    EXPECT_EQ(Entries(), expected);
}

TEST_F(ImageFile, FillingTheTableKeepsItAsItWasAndSaysSo)
{
    imageCount = MAX_IMAGE_ENTRIES - 4;
    TLoadSeen report;
    std::string file = JoinLines({Data(0x0000, {1, 2}), Data(0x0010, {3, 4, 5, 6}), END_RECORD_LINE});
    EXPECT_EQ(Load(file, &report), -1);
    EXPECT_EQ(imageCount, MAX_IMAGE_ENTRIES - 4);
    EXPECT_EQ(report.reason, "image table full (32000 entries)");
    EXPECT_EQ(report.line, 2);
}

// A failing file no longer costs the embedded image: a small good file loaded
// next is stored behind it, and the next upgrade writes both.
TEST_F(ImageFile, FailingFileThenASmallGoodFileKeepsTheEmbeddedImage)
{
    ASSERT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), 0);
    const std::vector<ImageEntry> embedded = Entries();
    ASSERT_EQ(embedded.size(), 8470u);
    struct {
        const char* name;
        std::string content;
    } failing[] = {
        {"a line without ':' after stored records",
         JoinLines({Data(0x0010, {1, 2}), "garbage", Data(0x0020, {3, 4})})},
        {"a record line too long for one read", PaddedRecordLine(420) + "\n"},
    };
    for (const auto& f : failing) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(Load(f.content, nullptr), -1);
        EXPECT_EQ(Entries(), embedded);
    }
    EXPECT_EQ(Load(JoinLines({Data(0x0300, {7, 8}), END_RECORD_LINE}), nullptr), 0);
    std::vector<ImageEntry> expected = embedded;
    expected.push_back({0x300, 7, 1});
    expected.push_back({0x301, 8, 1});
    EXPECT_EQ(Entries(), expected);
}

}  // namespace
