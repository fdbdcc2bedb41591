// platform/host_info.h on Linux: getrusage, gethostname, kill(pid, 0).

#include "platform/host_info.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

void UtcParts(std::time_t time, std::tm* parts)
{
    gmtime_r(&time, parts);
}

std::string HostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return "";
    }
    return name;
}

std::string StateFolder()
{
    std::filesystem::path folder;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
        folder = state;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        folder = std::filesystem::path(home) / ".local" / "state";
    } else {
        return "";
    }
    return (folder / "korvat-flash").string();
}

bool OwnCpuAndPeakMemory(double* cpuSeconds, long* peakKib)
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        return false;
    }
    *cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    *peakKib = usage.ru_maxrss;
    return true;
}

long OwnProcessId()
{
    return static_cast<long>(getpid());
}

bool ProcessRunning(long id)
{
    // EPERM: it runs, under another user.
    return id > 0 && (kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH);
}
