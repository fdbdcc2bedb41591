// platform/host_info.h on Windows: the process's times and working set, the
// DNS host name, the known folder LocalAppData.

#include "platform/host_info.h"

#include "platform/wide_text.h"

#include <windows.h>
#include <psapi.h>
#include <shlobj.h>

#include <cstdint>
#include <cwchar>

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
