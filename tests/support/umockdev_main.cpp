// main() of the tests that run under umockdev (tests/udev, tests/usb).
// umockdev's testbed reaches the code under test only through its preload
// library, which must be in the process from the start; run directly, the
// executable starts itself again with it (what umockdev-wrapper does), so it
// runs the same by hand and under CTest. Built into each executable, which
// says what else it needs:
// - KORVAT_PROVIDER_DIR: the libftdi1 provider's folder, put first on the
//   library path, since the provider is found by name there;
// - KORVAT_TEST_QAPPLICATION: the window's tests, run in one QApplication.

#ifdef KORVAT_TEST_QAPPLICATION
#include "support/test_application.h"
#endif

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

// Puts `first` ahead of the list in the variable `name`; true when it was
// not in it yet.
bool PutFirst(const char* name, const std::string& first, const std::string& marker)
{
    const std::string list = Environment(name);
    if (list.find(marker) != std::string::npos) {
        return false;
    }
    setenv(name, (list.empty() ? first : first + ":" + list).c_str(), 1);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // umockdev_in_mock_environment() only answers once a testbed exists, so
    // the preload list itself is what is looked at.
    bool changed = PutFirst("LD_PRELOAD", PRELOAD_LIBRARY, "libumockdev-preload");
#ifdef KORVAT_PROVIDER_DIR
    changed = PutFirst("LD_LIBRARY_PATH", KORVAT_PROVIDER_DIR, KORVAT_PROVIDER_DIR) || changed;
#endif
    if (changed) {
        // A sanitizer runtime insists on coming first in the library order;
        // the preload library ahead of it is harmless here.
        setenv("ASAN_OPTIONS", (Environment("ASAN_OPTIONS") + ":verify_asan_link_order=0").c_str(), 1);
        execv("/proc/self/exe", argv);
        std::fprintf(stderr, "%s: ", argv[0]);
        std::perror("cannot start again with umockdev's preload library");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
#ifdef KORVAT_TEST_QAPPLICATION
    return RunTestsInApplication(argc, argv);
#else
    return RUN_ALL_TESTS();
#endif
}
