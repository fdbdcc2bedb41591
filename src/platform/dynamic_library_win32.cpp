/*
 * Loads libraries by bare name through the Win32 loader, looks up their entry points, and reads
 * their file path and version. A handle from LoadDynamicLibrary serves the other calls until it is
 * released.
 */
#include "platform/dynamic_library.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

TModuleHandle LoadDynamicLibrary(const char* name)
{
    // The colon is refused too, because "C:x.dll" names a drive without any slash.
    if (name == nullptr || name[0] == '\0' || std::strpbrk(name, "/\\:") != nullptr) {
        return nullptr;
    }
    // The default search order includes the current directory; these flags
    // limit it to System32 and the folders the application added.
    const DWORD flags = LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS |
                        LOAD_LIBRARY_SEARCH_APPLICATION_DIR;
    return reinterpret_cast<TModuleHandle>(LoadLibraryExA(name, nullptr, flags));
}

void* FindLibrarySymbol(TModuleHandle module, const char* symbol)
{
    if (module == nullptr || symbol == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), symbol));
}

void ReleaseDynamicLibrary(TModuleHandle module)
{
    if (module != nullptr) {
        FreeLibrary(static_cast<HMODULE>(module));
    }
}

std::string LibraryFilePath(TModuleHandle module)
{
    if (module == nullptr) {
        return {};
    }
    char path[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(module), path, sizeof path);
    // A path that does not fit makes the call return the full buffer size, so a truncated path
    // becomes an empty result.
    return length == 0 || length >= sizeof path ? std::string() : std::string(path, length);
}

std::string LibraryFileVersion(const std::string& path)
{
    DWORD ignored = 0;
    const DWORD size = path.empty() ? 0 : GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) {
        return {};
    }
    std::vector<char> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    // On success `info` points into `data`, so the buffer must outlive its use.
    if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data()) ||
        !VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length) ||
        info == nullptr || length < sizeof *info) {
        return {};
    }
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionLS));
}
