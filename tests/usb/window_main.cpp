// main() of the window's USB-level tests: umockdev's preload library and the
// provider's folder must be in the process from the start (it starts itself
// again with them, as usb_main.cpp does), and one QApplication serves every
// test.

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* preloadValue = std::getenv("LD_PRELOAD");
    const char* pathValue = std::getenv("LD_LIBRARY_PATH");
    const std::string preload = preloadValue != nullptr ? preloadValue : "";
    const std::string path = pathValue != nullptr ? pathValue : "";
    if (preload.find("libumockdev-preload") == std::string::npos) {
        const std::string mine = "libumockdev-preload.so.0";
        setenv("LD_PRELOAD", (preload.empty() ? mine : mine + ":" + preload).c_str(), 1);
        setenv("LD_LIBRARY_PATH", (KORVAT_PROVIDER_DIR + (path.empty() ? "" : ":" + path)).c_str(), 1);
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", ((asan != nullptr ? asan : "") + std::string(":verify_asan_link_order=0")).c_str(), 1);
        execv("/proc/self/exe", argv);
        std::perror("usb window tests: cannot start again with umockdev's preload library");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
