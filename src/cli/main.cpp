// korvat-flash: the Korvat firmware upgrade from a terminal.
#include "cli/flash_main.h"
#include "cli/host_system.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    RestrictLibrarySearch();
    const std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    std::vector<const char*> pointers;
    // The pointers borrow from `arguments`, which must stay unchanged and alive until
    // KorvatFlashMain returns.
    for (const std::string& argument : arguments) {
        pointers.push_back(argument.c_str());
    }
    // Ends the array as argv ends, without being counted in the size passed on.
    pointers.push_back(nullptr);
    return KorvatFlashMain(static_cast<int>(arguments.size()), pointers.data());
}
