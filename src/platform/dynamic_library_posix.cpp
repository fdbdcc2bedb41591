#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

TModuleHandle LoadDynamicLibrary(const char* name)
{
    // A slash would make dlopen take the name as a path, bypassing the
    // search path (and "./x.so" would load from the current directory).
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr) {
        return nullptr;
    }
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* FindLibrarySymbol(TModuleHandle module, const char* symbol)
{
    if (module == nullptr || symbol == nullptr) {
        return nullptr;
    }
    return dlsym(module, symbol);
}

void ReleaseDynamicLibrary(TModuleHandle module)
{
    if (module != nullptr) {
        dlclose(module);
    }
}

std::string LibraryFilePath(TModuleHandle module)
{
    link_map* map = nullptr;
    if (module == nullptr || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        map->l_name == nullptr) {
        return {};
    }
    return map->l_name;
}

std::string LibraryFileVersion(const std::string&)
{
    return {};
}
