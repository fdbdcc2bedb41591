#pragma once
// A temporary file of its own for each test, so that tests run in parallel
// processes (CTest) or one after another never share one: created empty, with
// a unique name under the test's temporary folder, and removed when the
// object goes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class TTempFile {
public:
    // `stem` names the file's purpose; `suffix` (".hex", say) ends its name.
    explicit TTempFile(const std::string& stem, const std::string& suffix = "")
    {
        std::string pattern = ::testing::TempDir() + stem + "-XXXXXX" + suffix;
        const int fd = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
        if (fd < 0) {
            ADD_FAILURE() << "cannot create a temporary file like " << pattern;
        } else {
            close(fd);
        }
        path_ = pattern;
    }
    ~TTempFile() { std::remove(path_.c_str()); }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};
