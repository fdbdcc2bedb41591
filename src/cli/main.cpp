// korvat-flash: the Korvat firmware upgrade from a terminal.
#include "cli/flash_main.h"
#include "cli/host_system.h"

int main(int argc, char** argv)
{
    RestrictLibrarySearch();
    return KorvatFlashMain(argc, argv);
}
