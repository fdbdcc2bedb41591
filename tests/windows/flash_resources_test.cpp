// korvat-flash.exe carries what Windows shows of a program: version
// information and a manifest (UTF-8 code page, long paths, asInvoker).

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The program's path as Windows writes it (LoadLibraryEx wants backslashes).
std::string FlashPath()
{
    std::string path = KORVAT_FLASH_EXE;
    for (char& c : path) {
        // A path such as out/korvat-flash.exe becomes out\korvat-flash.exe; backslashes already
        // there stay as they are.
        c = c == '/' ? '\\' : c;
    }
    return path;
}

// The program's resources, read as data (it is not started).
class FlashResources : public ::testing::Test {
protected:
    void SetUp() override
    {
        module_ = LoadLibraryExA(FlashPath().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        // A failure here skips the test body, but TearDown still runs, which is why it checks for
        // null before freeing.
        ASSERT_NE(module_, nullptr) << FlashPath() << ": " << GetLastError();
    }
    void TearDown() override
    {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    // Gives an empty string when the resource can't be found or locked, so the caller reports a
    // missing manifest.
    std::string Manifest() const
    {
        HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
        if (found == nullptr) {
            return {};
        }
        HGLOBAL loaded = LoadResource(module_, found);
        const char* text = static_cast<const char*>(LockResource(loaded));
        // Resource data carries no terminating zero, so the length comes from SizeofResource. The
        // copy outlives the module's mapping.
        return text == nullptr ? std::string() : std::string(text, SizeofResource(module_, found));
    }

    HMODULE module_ = nullptr;
};

TEST_F(FlashResources, TheManifestAsksForUtf8LongPathsAndNoElevation)
{
    const std::string manifest = Manifest();
    ASSERT_FALSE(manifest.empty()) << "no manifest";
    // Each fragment starts at the value, so attributes on the opening tag don't matter, but case
    // and spacing must match exactly.
    for (const char* part : {">UTF-8</activeCodePage>", ">true</longPathAware>",
                             "level=\"asInvoker\""}) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part << "\n" << manifest;
    }
}

TEST_F(FlashResources, TheVersionInformationNamesTheProgramAndTheProduct)
{
    DWORD ignored = 0;
    const std::string path = FlashPath();
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    // A size of 0 means failure; stopping here keeps the calls below from working on an empty
    // buffer.
    ASSERT_GT(size, 0u) << "no version information";
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"OriginalFilename", "korvat-flash.exe"},
        {"ProductName", "Korvat Firmware 1V03"},
        {"FileVersion", KORVAT_VERSION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // VerQueryValueA points this into info, so nothing is freed and info must outlive it.
        char* value = nullptr;
        UINT length = 0;
        // Only this one language and code page block is searched; strings stored under another
        // fail the lookup, which ends the test at that name.
        const std::string key = std::string("\\StringFileInfo\\040904B0\\") + c.name;
        ASSERT_TRUE(VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value),
                                   &length));
        EXPECT_EQ(std::string(value), c.value);
    }
}

}  // namespace
