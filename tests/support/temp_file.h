#pragma once
// A temporary file of its own for each test, so that tests run in parallel
// processes (CTest) or one after another never share one: created empty, with
// a unique name under the test's temporary folder, and removed when the
// object goes.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

class TTempFile {
public:
    // `stem` names the file's purpose; `suffix` (".hex", say) ends its name.
    explicit TTempFile(const std::string& stem, const std::string& suffix = "")
    {
        // 64 random bits in the name: portable (no mkstemps on Windows) and
        // as unlikely to meet another test's name; an existing one is skipped.
        std::random_device random;
        for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
            const std::string candidate = ::testing::TempDir() + stem + "-" +
                                          std::to_string(random()) + std::to_string(random()) +
                                          suffix;
            if (!std::filesystem::exists(candidate) &&
                std::ofstream(candidate, std::ios::binary)) {
                path_ = candidate;
            }
        }
        if (path_.empty()) {
            ADD_FAILURE() << "cannot create a temporary file for " << stem;
        }
    }
    ~TTempFile() { std::remove(path_.c_str()); }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};
