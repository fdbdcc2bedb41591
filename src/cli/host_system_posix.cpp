// host_system.h on Linux: a terminal is a tty, serial ports are what the
// kernel lists under /sys/class/tty.

#include "cli/host_system.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

const char* const D2XX_LIBRARY_FILE = "libftd2xx.so";
const char* const SERIAL_PORT_EXAMPLE = "/dev/ttyUSB0";

bool PrepareProgressConsole()
{
    return isatty(STDERR_FILENO) == 1;
}

int TerminalColumns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

std::string UtcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

namespace {

std::string DriverOf(const std::string& ttyName)
{
    std::error_code error;
    const fs::path driver =
        fs::read_symlink(fs::path("/sys/class/tty") / ttyName / "device" / "driver", error);
    return error ? std::string() : driver.filename().string();
}

// A built-in port the kernel found a UART behind: its "type" is not 0 (the
// 8250 driver lists placeholder ports with type 0).
bool UartPresent(const std::string& ttyName)
{
    std::ifstream type(fs::path("/sys/class/tty") / ttyName / "type");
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
    for (const auto& entry : fs::directory_iterator("/sys/class/tty", error)) {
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
