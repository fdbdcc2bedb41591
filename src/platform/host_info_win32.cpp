// platform/host_info.h on Windows: the process's times and working set, the
// DNS host name, the known folder LocalAppData, the wide command line, and
// the COM names the system's DOS device table holds.

#include "platform/host_info.h"

#include "platform/serial_port_os.h"
#include "platform/wide_text.h"

#include <windows.h>
#include <psapi.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {


double Seconds(const FILETIME& time)
{
    // FILETIME counts 100 ns.
    return static_cast<double>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                               time.dwLowDateTime) /
           1e7;
}

}  // namespace

void UtcParts(std::time_t time, std::tm* parts)
{
    gmtime_s(parts, &time);
}

std::string HostName()
{
    wchar_t name[256] = {};
    DWORD length = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &length)) {
        return "";
    }
    return Utf8OfWide(name, static_cast<int>(length));
}

std::string StateFolder()
{
    wchar_t* folder = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder) != S_OK) {
        CoTaskMemFree(folder);
        return "";
    }
    // UTF-8 text, not a narrow path: that would take the ANSI code page.
    const std::string path = Utf8OfWide(folder, static_cast<int>(wcslen(folder)));
    CoTaskMemFree(folder);
    return path + "\\Korvat Firmware";
}

bool OwnCpuAndPeakMemory(double* cpuSeconds, long* peakKib)
{
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    PROCESS_MEMORY_COUNTERS memory{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user) ||
        !GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) {
        return false;
    }
    *cpuSeconds = Seconds(kernel) + Seconds(user);
    *peakKib = static_cast<long>(memory.PeakWorkingSetSize / 1024);
    return true;
}

long OwnProcessId()
{
    return static_cast<long>(GetCurrentProcessId());
}

bool ProcessRunning(long id)
{
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) {
        // Access denied: it runs, under another user.
        return id > 0 && GetLastError() == ERROR_ACCESS_DENIED;
    }
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

// Each COMn the DOS device table maps, with the device behind it (for
// example \Device\Serial0, or \Device\VCP0 for FTDI's virtual COM port).
// Asking for one name at a time opens nothing.
std::vector<std::pair<std::string, std::string>> ListSerialPorts()
{
    std::vector<std::pair<std::string, std::string>> ports;
    for (int number = 1; number <= serial_port_os::HIGHEST_WINDOWS_COM_NUMBER; ++number) {
        const std::string name = "COM" + std::to_string(number);
        char target[512] = {};
        if (QueryDosDeviceA(name.c_str(), target, sizeof target) == 0) {
            continue;
        }
        ports.emplace_back(name, target[0] != '\0' ? target : "serial port");
    }
    return ports;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(Utf8OfWide(wide[i], static_cast<int>(wcslen(wide[i]))));
    }
    LocalFree(wide);
    return arguments;
}

std::FILE* OpenUtf8File(const std::string& name, const char* mode)
{
    return _wfopen(WideOfUtf8(name).c_str(), WideOfUtf8(mode).c_str());
}

void RestrictLibrarySearch()
{
    // The program's folder, System32 and the folders added with
    // AddDllDirectory (--simulate's sim folder): never the current folder or PATH,
    // also for the libraries the system's own DLLs load on our behalf.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}
