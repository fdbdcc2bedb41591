// main() of the USB-level tests. umockdev's testbed reaches libusb only
// through its preload library, which must be in the process from the start,
// and the provider is found by name on the library path; run directly, the
// executable starts itself again with both, so it runs the same by hand and
// under CTest.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string preload = Environment("LD_PRELOAD");
    const std::string path = Environment("LD_LIBRARY_PATH");
    if (preload.find("libumockdev-preload") == std::string::npos ||
        path.find(KORVAT_PROVIDER_DIR) == std::string::npos) {
        const std::string mine = "libumockdev-preload.so.0";
        if (preload.find("libumockdev-preload") == std::string::npos) {
            setenv("LD_PRELOAD", (preload.empty() ? mine : mine + ":" + preload).c_str(), 1);
        }
        if (path.find(KORVAT_PROVIDER_DIR) == std::string::npos) {
            setenv("LD_LIBRARY_PATH",
                   (path.empty() ? std::string(KORVAT_PROVIDER_DIR) : KORVAT_PROVIDER_DIR + (":" + path)).c_str(),
                   1);
        }
        // A sanitizer runtime insists on coming first; the preload ahead of it is harmless.
        setenv("ASAN_OPTIONS", (Environment("ASAN_OPTIONS") + ":verify_asan_link_order=0").c_str(), 1);
        execv("/proc/self/exe", argv);
        std::perror("usb tests: cannot start again with umockdev's preload library");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
