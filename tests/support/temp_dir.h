#pragma once
// Temporary folders that go when the test goes, so that a run leaves nothing
// in the machine's temporary folder however often it is repeated.
//   TTempDir: a folder of its own, removed with everything in it when the
//             object goes.
//   TestPath(name): `name` in the running test's own folder, made on first
//             use and removed when the test ends (passed, failed or skipped),
//             for tests whose helpers are plain functions.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

class TTempDir {
public:
    // A new folder of a random name under the system's temporary folder
    // (create_directory fails on an existing one, so no two tests or runs
    // share one); portable to Windows, which has no mkdtemp.
    explicit TTempDir(const std::string& stem = "korvat-test")
    {
        std::random_device seed;
        std::mt19937_64 random(seed());
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            char suffix[24];
            std::snprintf(suffix, sizeof suffix, "-%016llx",
                          static_cast<unsigned long long>(random()));
            std::error_code error;
            if (std::filesystem::create_directory(base / (stem + suffix), error)) {
                path_ = base / (stem + suffix);
                return;
            }
        }
        throw std::runtime_error("no temporary folder could be created for " + stem);
    }
    ~TTempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // `name` in the folder (not created).
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    // Writes `content` byte for byte to `name` in the folder; returns its path.
    std::string Write(const std::string& name, const std::string& content) const
    {
        const std::string file = File(name);
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

private:
    std::filesystem::path path_;
};

namespace test_dir_detail {

// Owns the running test's folder and drops it at the test's end. Listeners
// are called by index, so appending one from inside a test is safe.
class TTestFolderOwner : public ::testing::EmptyTestEventListener {
public:
    static TTestFolderOwner& Get()
    {
        static TTestFolderOwner* owner = [] {
            auto* made = new TTestFolderOwner;  // the listener list owns it
            ::testing::UnitTest::GetInstance()->listeners().Append(made);
            return made;
        }();
        return *owner;
    }
    const TTempDir& Folder()
    {
        if (!folder_) {
            folder_ = std::make_unique<TTempDir>("korvat-test");
        }
        return *folder_;
    }
    void OnTestEnd(const ::testing::TestInfo&) override { folder_.reset(); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { folder_.reset(); }

private:
    std::unique_ptr<TTempDir> folder_;
};

}  // namespace test_dir_detail

// `name` in the running test's own temporary folder (the file is not made).
inline std::string TestPath(const std::string& name)
{
    return test_dir_detail::TTestFolderOwner::Get().Folder().File(name);
}
