// The names Windows keeps for its devices, as the last part of a path.

#include "platform/device_file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WindowsDeviceName, TheLastPartBeforeItsExtensionIsComparedInAnyCase)
{
    const struct {
        const char* path;
        const char* device;  // "" for a file
    } cases[] = {
        {"aux.sqlite", "AUX"},
        {"C:\\users\\me\\com1.sqlite", "COM1"},
        {"C:/users/me/CON.sqlite", "CON"},
        {"nul", "NUL"},
        {"Prn.tar.gz", "PRN"},
        {"lpt9.txt", "LPT9"},
        {"com9", "COM9"},
        {"nul .txt", "NUL"},  // Windows drops the spaces before the extension
        {"com1:", "COM1"},
        {"C:aux.txt", "AUX"},
        {"conin$", "CONIN$"},
        {"CONOUT$.log", "CONOUT$"},
        {"com\xC2\xB9.txt", "COM\xC2\xB9"},
        {"\\\\server\\share\\lpt\xC2\xB3", "LPT\xC2\xB3"},
        {"/tmp/x/aux", "AUX"},
        // Files.
        {"com10.txt", ""},
        {"com0.txt", ""},
        {"lpt.txt", ""},
        {"auxiliary.sqlite", ""},
        {"my-aux.sqlite", ""},
        {"con\\station.sqlite", ""},  // a folder's name is no device
        {"station.sqlite", ""},
        {"", ""},
        {"C:\\logs\\", ""},
        {".aux", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(WindowsDeviceName(c.path), c.device);
    }
}

}  // namespace
