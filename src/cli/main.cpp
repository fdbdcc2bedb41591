// korvat-flash: the Korvat firmware upgrade from a terminal.
#include "cli/flash_commands.h"

int main(int argc, char** argv)
{
    return KorvatFlashMain(argc, argv);
}
