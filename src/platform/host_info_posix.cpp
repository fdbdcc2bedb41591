// platform/host_info.h on Linux: getrusage, gethostname, kill(pid, 0); the
// serial ports are what the kernel lists under /sys/class/tty.

#include "platform/host_info.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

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

namespace {

std::string DriverOf(const std::string& ttyName)
{
    std::error_code error;
    const std::filesystem::path driver =
        std::filesystem::read_symlink(std::filesystem::path("/sys/class/tty") / ttyName / "device" / "driver", error);
    return error ? std::string() : driver.filename().string();
}

// A built-in port the kernel found a UART behind: its "type" is not 0 (the
// 8250 driver lists placeholder ports with type 0).
bool UartPresent(const std::string& ttyName)
{
    std::ifstream type(std::filesystem::path("/sys/class/tty") / ttyName / "type");
    int value = 0;
    return static_cast<bool>(type >> value) && value != 0;
}

}  // namespace

// USB serial adapters and modems (with their driver, e.g. ftdi_sio), and the
// built-in ports that have a UART behind them.
std::vector<std::pair<std::string, std::string>> ListSerialPorts()
{
    std::vector<std::pair<std::string, std::string>> ports;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0) {
            const std::string driver = DriverOf(name);
            ports.emplace_back("/dev/" + name, driver.empty() ? "USB serial" : driver);
        } else if (name.rfind("ttyS", 0) == 0 && UartPresent(name)) {
            ports.emplace_back("/dev/" + name, "built-in serial port");
        }
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

void RestrictLibrarySearch() {}

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

std::FILE* OpenUtf8File(const std::string& name, const char* mode)
{
    return std::fopen(name.c_str(), mode);
}
