// The window tests' entry: one QApplication for the whole process, made
// before any test and destroyed after the last.

#include <QApplication>

#include "gui/unit1.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery only lists the tests; it runs without the test's
    // environment, so no display may be needed for it.
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    // Offscreen unless a platform was asked for (to watch the tests on a
    // display, say): no test needs a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // The fonts the program loads, for every test alike.
    LoadWindowFonts();
    return RUN_ALL_TESTS();
}
