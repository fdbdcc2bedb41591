#pragma once
// The window tests' entry: one QApplication for the whole process, made
// before the first test and destroyed after the last.

#include <QApplication>

#include <gtest/gtest.h>

// Runs the tests InitGoogleTest chose inside one QApplication, offscreen
// unless a platform was asked for (to watch them on a display, say): no test
// needs a display. `prepare`, when given, runs once the application exists.
// Listing the tests makes no application: discovery runs without the tests'
// environment. Returns RUN_ALL_TESTS's status.
inline int RunTestsInApplication(int argc, char** argv, void (*prepare)() = nullptr)
{
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (prepare != nullptr) {
        prepare();
    }
    return RUN_ALL_TESTS();
}
