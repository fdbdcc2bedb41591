#include "platform/simulated_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {
constexpr const char* D2XX_LIBRARY_NAME = "libftd2xx.so";

std::string Canonical(const fs::path& path)
{
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    return error ? std::string() : canonical.string();
}
}  // namespace

std::string ExecutablePath()
{
    return Canonical("/proc/self/exe");
}

std::string FindSimulatedLibraryFolder(const std::string& executablePath)
{
    if (executablePath.empty()) {
        return {};
    }
    const fs::path folder = fs::path(executablePath).parent_path();
    const fs::path candidates[] = {
        folder / ".." / ".." / "sim" / "d2xx",
        folder / ".." / "lib" / "korvat-firmware" / "sim",
    };
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        if (fs::is_regular_file(candidate / D2XX_LIBRARY_NAME, error)) {
            return Canonical(candidate);
        }
    }
    return {};
}

namespace {

// Re-executes the running program with the same arguments, `folder` first on
// LD_LIBRARY_PATH and the marker set. Returns only when that failed, with an
// explanation in *why.
void ReexecWithSimulatedLibrary(const char* const* argv, const std::string& folder,
                                std::string* why)
{
    const std::string self = ExecutablePath();
    if (self.empty()) {
        *why = "cannot find the running executable";
        return;
    }
    std::string path = folder;
    if (const char* old = std::getenv("LD_LIBRARY_PATH"); old != nullptr && *old != '\0') {
        path += ":";
        path += old;
    }
    if (setenv("LD_LIBRARY_PATH", path.c_str(), 1) != 0 ||
        setenv(SIMULATED_LIBRARY_MARKER, folder.c_str(), 1) != 0) {
        *why = std::string("cannot set the environment: ") + std::strerror(errno);
        return;
    }
    execv(self.c_str(), const_cast<char* const*>(argv));
    *why = "cannot re-execute " + self + ": " + std::strerror(errno);
}

}  // namespace

std::string UseSimulatedLibrary(const char* const* argv, std::string* why)
{
    if (const char* marked = std::getenv(SIMULATED_LIBRARY_MARKER);
        marked != nullptr && *marked != '\0') {
        return marked;
    }
    const std::string folder = FindSimulatedLibraryFolder(ExecutablePath());
    if (folder.empty()) {
        *why = "the simulated D2XX library (libftd2xx.so) is not beside this program "
               "(expected in <build>/sim/d2xx or <prefix>/lib/korvat-firmware/sim)";
        return {};
    }
    ReexecWithSimulatedLibrary(argv, folder, why);
    return {};
}

std::string LoadedD2xxLibraryPath()
{
    void* handle = dlopen(D2XX_LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return {};
    }
    std::string path;
    if (void* symbol = dlsym(handle, "FT_OpenEx"); symbol != nullptr) {
        Dl_info info{};
        if (dladdr(symbol, &info) != 0 && info.dli_fname != nullptr) {
            path = Canonical(info.dli_fname);
        }
    }
    dlclose(handle);
    return path;
}

bool LoadedD2xxLibraryIsIn(const std::string& folder)
{
    const std::string path = LoadedD2xxLibraryPath();
    return !path.empty() && fs::path(path).parent_path() == fs::path(folder);
}
