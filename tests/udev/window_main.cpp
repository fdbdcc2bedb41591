// main() of the window's udev tests: umockdev's preload library must be in
// the process from the start (the executable starts itself again with it, as
// umockdev_main.cpp does), and one QApplication serves every test.

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* preload = std::getenv("LD_PRELOAD");
    const std::string list = preload != nullptr ? preload : "";
    if (list.find("libumockdev-preload") == std::string::npos) {
        const std::string mine = "libumockdev-preload.so.0";
        setenv("LD_PRELOAD", (list.empty() ? mine : mine + ":" + list).c_str(), 1);
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
        execv("/proc/self/exe", argv);
        std::perror("window udev tests: cannot start again with umockdev's preload library");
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
