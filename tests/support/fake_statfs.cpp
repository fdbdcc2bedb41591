// Stands in for the C library's statfs, so that a test can put a folder on
// any filesystem: with KORVAT_FAKE_STATFS="TYPE:PREFIX" (TYPE in hex, as
// statfs(2) lists them), a path that starts with PREFIX is reported as on a
// filesystem of that type; every other path, and every path without the
// variable, goes to the real statfs. Linked into a test executable it takes
// the place of the C library's for that process; built as a library and put
// in LD_PRELOAD, for a child's (as umockdev stands in for udev).

#include <dlfcn.h>
#include <sys/vfs.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Whether `path` is under the faked prefix; *type is then its filesystem type.
bool Faked(const char* path, unsigned long* type)
{
    const char* setting = std::getenv("KORVAT_FAKE_STATFS");
    if (setting == nullptr || path == nullptr) {
        return false;
    }
    const char* colon = std::strchr(setting, ':');
    if (colon == nullptr || colon[1] == '\0') {
        return false;
    }
    const std::string prefix = colon + 1;
    if (std::strncmp(path, prefix.c_str(), prefix.size()) != 0) {
        return false;
    }
    *type = std::strtoul(setting, nullptr, 16);
    return true;
}

template <typename TInfo>
int Fill(TInfo* info, unsigned long type)
{
    std::memset(info, 0, sizeof *info);
    info->f_type = static_cast<decltype(info->f_type)>(type);
    info->f_bsize = 4096;
    info->f_namelen = 255;
    return 0;
}

// The faked answer, or the C library's own call `real` (by name).
template <typename TInfo>
int StandIn(const char* path, TInfo* info, const char* real)
{
    unsigned long type = 0;
    if (Faked(path, &type)) {
        return Fill(info, type);
    }
    using TReal = int (*)(const char*, TInfo*);
    const auto call = reinterpret_cast<TReal>(dlsym(RTLD_NEXT, real));
    return call != nullptr ? call(path, info) : -1;
}

}  // namespace

extern "C" int statfs(const char* path, struct statfs* info) noexcept
{
    return StandIn(path, info, "statfs");
}

extern "C" int statfs64(const char* path, struct statfs64* info) noexcept
{
    return StandIn(path, info, "statfs64");
}
