// The part of the serial port layer that both platforms share: the handle
// table, the name and settings checks, and the open error. The OS calls are
// in serial_port_posix.cpp and serial_port_win32.cpp.

#include <array>

#include "platform/serial_port.h"
#include "platform/serial_port_os.h"

namespace serial_port_os {

namespace {

// Few ports are ever open at once; a fixed table keeps handles small and
// lets every call check that the handle is one of ours.
constexpr std::size_t MAX_OPEN_PORTS = 16;
std::array<TPort, MAX_OPEN_PORTS> openPorts;

TSerialOpenError lastOpenError = TSerialOpenError::NONE;

TSerialHandle FailOpen(TSerialOpenError error)
{
    lastOpenError = error;
    return INVALID_SERIAL_HANDLE;
}

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

TPort* FindPort(TSerialHandle handle)
{
    if (handle < 1 || handle > static_cast<TSerialHandle>(MAX_OPEN_PORTS)) {
        return nullptr;
    }
    TPort& port = openPorts[static_cast<std::size_t>(handle - 1)];
    return port.open ? &port : nullptr;
}

int ComPortNumber(std::string_view name, bool anyCase, int highest)
{
    if (name.size() <= 3) {
        return 0;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if ((anyCase ? Upper(name[i]) : name[i]) != "COM"[i]) {
            return 0;
        }
    }
    const std::string_view digits = name.substr(3);
    if (digits.size() > 3 || digits[0] == '0') {
        return 0;
    }
    int number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return 0;
        }
        number = number * 10 + (c - '0');
    }
    return number <= highest ? number : 0;
}

bool SettingsAreValid(const TSerialSettings& settings)
{
    return settings.ByteSize >= 5 && settings.ByteSize <= 8 && settings.Parity <= 4 &&
           settings.StopBits <= 2;
}

}  // namespace serial_port_os

using namespace serial_port_os;

namespace {

// The checks every transfer starts with: zeroes *done (where given) and
// returns the port, or nullptr when the handle is not ours, `done` is
// missing or `data` is missing for a non-empty transfer.
TPort* PortForTransfer(TSerialHandle handle, const void* data, std::size_t count,
                       std::size_t* done)
{
    if (done != nullptr) {
        *done = 0;
    }
    TPort* port = FindPort(handle);
    if (port == nullptr || done == nullptr || (data == nullptr && count != 0)) {
        return nullptr;
    }
    return port;
}

}  // namespace

TSerialOpenError LastSerialOpenError()
{
    return lastOpenError;
}

bool SerialPortNameIsOpenable(const char* name)
{
    return name != nullptr && !DevicePath(name).empty();
}

TSerialHandle OpenSerialPort(const char* name)
{
    if (name == nullptr) {
        return FailOpen(TSerialOpenError::BAD_NAME);
    }
    const std::string path = DevicePath(name);
    if (path.empty()) {
        return FailOpen(TSerialOpenError::BAD_NAME);
    }
    // A port is this process's once: Windows refuses a second open, Wine
    // not for every device, and on Linux the lock would refuse it anyway.
    std::size_t slot = MAX_OPEN_PORTS;
    for (std::size_t i = MAX_OPEN_PORTS; i-- > 0;) {
        if (!openPorts[i].open) {
            slot = i;
        } else if (openPorts[i].path == path) {
            return FailOpen(TSerialOpenError::IN_USE);
        }
    }
    if (slot == MAX_OPEN_PORTS) {
        return FailOpen(TSerialOpenError::OTHER);
    }
    TPort port;
    port.path = path;
    const TSerialOpenError error = OpenDevice(&port);
    if (error != TSerialOpenError::NONE) {
        return FailOpen(error);
    }
    port.open = true;
    openPorts[slot] = port;
    lastOpenError = TSerialOpenError::NONE;
    return static_cast<TSerialHandle>(slot + 1);
}

void CloseSerialPort(TSerialHandle handle)
{
    TPort* port = FindPort(handle);
    if (port == nullptr) {
        return;
    }
    CloseDevice(*port);
    *port = TPort{};
}

bool ReadSerial(TSerialHandle handle, std::uint8_t* buffer, std::size_t count,
                std::size_t* countRead)
{
    TPort* port = PortForTransfer(handle, buffer, count, countRead);
    return port != nullptr && (count == 0 || ReadDevice(port, buffer, count, countRead));
}

bool ReadSerialExpecting(TSerialHandle handle, std::uint8_t* buffer, std::size_t count,
                         std::size_t expected, std::size_t* countRead)
{
    TPort* port = PortForTransfer(handle, buffer, count, countRead);
    return port != nullptr &&
           (count == 0 || ReadDeviceExpecting(port, buffer, count, expected, countRead));
}

std::uint64_t serial_port_os::ByteMicros(const TSerialSettings& settings)
{
    if (settings.BaudRate < LOWEST_LINE_RATE) {
        return 0;
    }
    // Start bit, data bits, parity bit, stop bits (1, 1.5 or 2), in halves.
    const std::uint64_t halfBits = 2 * (1 + std::uint64_t{settings.ByteSize}) +
                                   (settings.Parity != 0 ? 2 : 0) + 2 + settings.StopBits;
    return (halfBits * 500000 + settings.BaudRate - 1) / settings.BaudRate;
}

bool WriteSerial(TSerialHandle handle, const std::uint8_t* data, std::size_t count,
                 std::size_t* written)
{
    TPort* port = PortForTransfer(handle, data, count, written);
    return port != nullptr && (count == 0 || WriteDevice(port, data, count, written));
}
