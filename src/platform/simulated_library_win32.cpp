// --simulate on Windows: FTD2XX.dll from the folder sim\ beside the program.
// The D2XX binding loads with LOAD_LIBRARY_SEARCH_USER_DIRS, so adding that
// folder with AddDllDirectory is all the search needs; the process is not
// started again. The application's own folder and System32 are searched as
// well (a real FTD2XX.dll may be there), so what was loaded is checked.

#include "platform/simulated_library.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {
constexpr const char* D2XX_LIBRARY_NAME = "FTD2XX.dll";
constexpr const char* SIMULATED_FOLDER = "sim";

// Compared as Windows compares paths: case aside, after resolving "..".
std::string Comparable(const fs::path& path)
{
    std::error_code error;
    fs::path absolute = fs::weakly_canonical(path, error);
    if (error) {
        absolute = path.lexically_normal();
    }
    std::string text = absolute.make_preferred().string();
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    while (text.size() > 3 && (text.back() == '\\' || text.back() == '/')) {
        text.pop_back();
    }
    return text;
}
}  // namespace

std::string ExecutablePath()
{
    char path[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) {
        return {};
    }
    return std::string(path, length);
}

std::string FindSimulatedLibraryFolder(const std::string& executablePath)
{
    if (executablePath.empty()) {
        return {};
    }
    const fs::path folder = fs::path(executablePath).parent_path() / SIMULATED_FOLDER;
    std::error_code error;
    if (!fs::is_regular_file(folder / D2XX_LIBRARY_NAME, error)) {
        return {};
    }
    return folder.lexically_normal().make_preferred().string();
}

std::string UseSimulatedLibrary(const char* const*, std::string* why)
{
    const std::string folder = FindSimulatedLibraryFolder(ExecutablePath());
    if (folder.empty()) {
        *why = "the simulated D2XX library (FTD2XX.dll) is not beside this program "
               "(expected in the folder sim\\ beside korvat-flash.exe)";
        return {};
    }
    const std::wstring wide = fs::path(folder).wstring();
    if (AddDllDirectory(wide.c_str()) == nullptr) {
        *why = "cannot add " + folder + " to the DLL search (error " +
               std::to_string(GetLastError()) + ")";
        return {};
    }
    return folder;
}

std::string LoadedD2xxLibraryPath()
{
    // Only a module already loaded counts: this takes no reference and
    // loads nothing.
    const HMODULE module = GetModuleHandleA(D2XX_LIBRARY_NAME);
    if (module == nullptr) {
        return {};
    }
    char path[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameA(module, path, sizeof path);
    if (length == 0 || length >= sizeof path) {
        return {};
    }
    return std::string(path, length);
}

bool LoadedD2xxLibraryIsIn(const std::string& folder)
{
    const std::string path = LoadedD2xxLibraryPath();
    return !path.empty() && Comparable(fs::path(path).parent_path()) == Comparable(folder);
}
