// korvat-flash: the Korvat firmware upgrade from a terminal.
#include "cli/flash_main.h"

int main(int argc, char** argv)
{
    return KorvatFlashMain(argc, argv);
}
