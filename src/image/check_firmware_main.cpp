// korvat_check_firmware FILE: the build runs it on the firmware file before
// embedding it, and stops when the file would not give the device what it
// says. Prints "FILE:LINE: reason" (or "FILE: reason") on standard error and
// exits 1 on a fault, exits 0 silently otherwise; 2 on a wrong command line.

#include "image/firmware_check.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvat_check_firmware FILE.hex\n");
        return 2;
    }
    const TFirmwareCheck check = CheckFirmwareFile(argv[1]);
    if (check.ok) {
        return 0;
    }
    if (check.line > 0) {
        std::fprintf(stderr, "%s:%d: %s\n", argv[1], static_cast<int>(check.line),
                     check.reason.c_str());
    } else {
        std::fprintf(stderr, "%s: %s\n", argv[1], check.reason.c_str());
    }
    return 1;
}
