// host_system.h on Windows: the console's own modes, and the COM names the
// system's DOS device table holds.

#include "cli/host_system.h"

#include <windows.h>

#include <cstdio>
#include <string>

const char* const D2XX_LIBRARY_FILE = "FTD2XX.dll";
const char* const SERIAL_PORT_EXAMPLE = "COM3";

namespace {

// The serial layer opens COM1 to COM11 (platform/serial_port.h).
constexpr int HIGHEST_COM_NUMBER = 11;
// Not every COM name the system knows can be opened here, but the list shows
// them all, so that a user sees the port to renumber.
constexpr int HIGHEST_LISTED_COM_NUMBER = 256;

// Older consoles lack the flag's name in some headers; its value is fixed.
constexpr DWORD VIRTUAL_TERMINAL_PROCESSING = 0x0004;

int ComNumber(const std::string& name)
{
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "COM") != 0) {
        return 0;
    }
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || (i == 3 && name[i] == '0')) {
            return 0;
        }
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

}  // namespace

bool PrepareProgressConsole()
{
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (console == nullptr || console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
        return false;  // a pipe or a file
    }
    // A console that refuses the mode is an older one: plain lines there.
    if ((mode & VIRTUAL_TERMINAL_PROCESSING) == 0 &&
        SetConsoleMode(console, mode | VIRTUAL_TERMINAL_PROCESSING) == 0) {
        return false;
    }
    // An unbuffered stderr reaches the console a character at a time, and
    // each redraw of the bar then costs the upgrade's thread far more than the
    // line itself (under Wine it made a --fast upgrade four times slower).
    // std::cerr still flushes after every insertion, so nothing waits.
    std::setvbuf(stderr, nullptr, _IOFBF, 4096);
    return true;
}

int TerminalColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// Each COMn the DOS device table maps, with the device behind it (for
// example \Device\Serial0, or \Device\VCP0 for FTDI's virtual COM port).
// Asking for one name at a time opens nothing.
std::vector<std::pair<std::string, std::string>> ListSerialPorts()
{
    std::vector<std::pair<std::string, std::string>> ports;
    for (int number = 1; number <= HIGHEST_LISTED_COM_NUMBER; ++number) {
        const std::string name = "COM" + std::to_string(number);
        char target[512] = {};
        if (QueryDosDeviceA(name.c_str(), target, sizeof target) == 0) {
            continue;
        }
        std::string behind = target[0] != '\0' ? target : "serial port";
        if (number > HIGHEST_COM_NUMBER) {
            behind += "; above COM11: renumber it to open it here";
        }
        ports.emplace_back(name, behind);
    }
    return ports;
}

TPortProblem DiagnosePort(const std::string& port)
{
    const int number = ComNumber(port);
    if (number < 1 || number > HIGHEST_COM_NUMBER) {
        return TPortProblem::NAME_REFUSED;
    }
    const std::string path = "\\\\.\\" + port;
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            return TPortProblem::IN_USE;
        }
        return TPortProblem::MISSING;
    }
    CloseHandle(handle);
    return TPortProblem::OTHER;
}
