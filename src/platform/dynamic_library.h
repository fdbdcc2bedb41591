#pragma once
// Loading a shared library at run time and finding its entry points: the
// stand-in for LoadLibraryA / GetProcAddress.
//
// Libraries are loaded by bare name from the system's library search path
// only (dlopen's search on Linux: LD_LIBRARY_PATH, the loader cache, the
// default folders; on Windows the program's own folder, System32 and the
// folders the program added with AddDllDirectory, never the current
// directory and never PATH). A name that carries a
// folder is refused, so no library is ever taken from a place the user's
// current directory decides.

// The D2XX library's file name on this platform.
#if defined(_WIN32)
inline constexpr const char* FTD2XX_LIBRARY_NAME = "FTD2XX.dll";
// Linux: the project's provider of the same operations over libftdi1, loaded
// when FTDI's library is not installed (src/provider/).
inline constexpr const char* D2XX_PROVIDER_LIBRARY_NAME = nullptr;
#else
inline constexpr const char* FTD2XX_LIBRARY_NAME = "libftd2xx.so";
inline constexpr const char* D2XX_PROVIDER_LIBRARY_NAME = "libkorvat-d2xx-ftdi1.so";
#endif

#include <string>

// A loaded library; nullptr when loading failed.
using TModuleHandle = void*;

// Loads `name` (no folder part) and returns its handle, or nullptr when it
// is not found, fails to load, or `name` names a folder. Blocks for the
// loader's work only. The library stays loaded until ReleaseDynamicLibrary.
TModuleHandle LoadDynamicLibrary(const char* name);
// The address of the entry point `symbol` in `module`, or nullptr when the
// library has none of that name (or `module` is nullptr).
void* FindLibrarySymbol(TModuleHandle module, const char* symbol);
// The file `module` was loaded from, as the loader found it (Linux: the
// link map's name; Windows: the module's file name); empty for nullptr or
// when the loader does not say.
std::string LibraryFilePath(TModuleHandle module);
// The version in the version resource of the library file at `path`,
// "2.12.36.4" (Windows); empty where there is none (always on Linux, whose
// libraries carry none).
std::string LibraryFileVersion(const std::string& path);
// Drops one load of `module`; nullptr is ignored.
void ReleaseDynamicLibrary(TModuleHandle module);
