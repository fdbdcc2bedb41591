// The window tests' entry: one QApplication for the whole process
// (support/test_application.h), with the fonts the program loads.

#include "gui/unit1.h"
#include "support/test_application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RunTestsInApplication(argc, argv, [] { LoadWindowFonts(); });
}
