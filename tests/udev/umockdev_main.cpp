// main() of the udev tests. umockdev's testbed reaches the code under test
// only through its preload library, which must be in the process from the
// start; run directly, the executable starts itself again with it (what
// umockdev-wrapper does), so it runs the same by hand and under CTest.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const char PRELOAD_LIBRARY[] = "libumockdev-preload.so.0";

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

int main(int argc, char** argv)
{
    // umockdev_in_mock_environment() only answers once a testbed exists, so
    // the preload list itself is what is looked at.
    const std::string preload = Environment("LD_PRELOAD");
    if (preload.find("libumockdev-preload") == std::string::npos) {
        setenv("LD_PRELOAD", (preload.empty() ? PRELOAD_LIBRARY : PRELOAD_LIBRARY + (":" + preload)).c_str(), 1);
        // A sanitizer runtime insists on coming first in the library order;
        // the preload library ahead of it is harmless here.
        setenv("ASAN_OPTIONS", (Environment("ASAN_OPTIONS") + ":verify_asan_link_order=0").c_str(), 1);
        execv("/proc/self/exe", argv);
        std::perror("udev tests: cannot start again with umockdev's preload library");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
