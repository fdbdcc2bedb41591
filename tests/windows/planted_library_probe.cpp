// The planted-library test's control: loads FTD2XX.dll with the plain
// LoadLibraryA search (which takes the current folder and PATH), to show
// that the planted library is where that search finds it. Exits 0 when a
// library was loaded.

#include <windows.h>

int main()
{
    return LoadLibraryA("FTD2XX.dll") != nullptr ? 0 : 1;
}
