#pragma once
// Between serial_port_common.cpp and the one file per platform
// (serial_port_posix.cpp, serial_port_win32.cpp): the common file keeps the
// handle table, the COM-name and settings checks and the open error; the
// platform file makes the OS calls. Not for use outside platform/.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/serial_port.h"

namespace serial_port_os {

// One open port. `native` is the OS's own handle (a descriptor on POSIX, a
// HANDLE on Windows), meaningful only while `open`.
struct TPort {
    bool open = false;
    std::intptr_t native = 0;
    std::string path;  // the device path it was opened by
    TSerialSettings settings;
    TSerialTimeouts timeouts;
    // A rate below LOWEST_LINE_RATE that the caller set: the line kept its
    // speed, and the port reports this rate back.
    std::uint32_t keptRate = 0;
};

// No line speed is this low; the COM selection's first rate, 8, is one.
inline constexpr std::uint32_t LOWEST_LINE_RATE = 50;

// The open port behind `handle`, or nullptr when this layer did not open it.
TPort* FindPort(TSerialHandle handle);

// The COM numbers each platform opens: Linux maps the system's COM1 to
// COM11 onto its UARTs; Windows opens every number its COM port database
// hands out (256 of them), since FTDI's virtual ports often get high ones.
inline constexpr int HIGHEST_LINUX_COM_NUMBER = 11;
inline constexpr int HIGHEST_WINDOWS_COM_NUMBER = 256;

// The number n of "COMn" (1 to `highest`, no leading zero), in capitals
// only or, with `anyCase`, in any case; 0 for any other name.
int ComPortNumber(std::string_view name, bool anyCase, int highest);

// Whether word size, parity and stop bits are ones a line can have.
bool SettingsAreValid(const TSerialSettings& settings);

// Per platform. The device path that `name` opens, or empty when the name
// is refused.
std::string DevicePath(std::string_view name);
// Per platform. Opens `port->path` exclusively and fills `port` (native
// handle, current settings, time-outs); returns NONE, or why it failed, with
// nothing left open.
TSerialOpenError OpenDevice(TPort* port);
// Per platform. Closes the native handle of an open port.
void CloseDevice(const TPort& port);
// Per platform. ReadSerial and WriteSerial on an open port, `count` at
// least 1 and *done already 0; the same contracts.
bool ReadDevice(TPort* port, std::uint8_t* buffer, std::size_t count, std::size_t* done);
// Per platform. ReadSerialExpecting on an open port, the same contract.
bool ReadDeviceExpecting(TPort* port, std::uint8_t* buffer, std::size_t count,
                         std::size_t expected, std::size_t* done);
bool WriteDevice(TPort* port, const std::uint8_t* data, std::size_t count, std::size_t* done);

// The line time of one character under `settings`, in microseconds rounded
// up; 0 below LOWEST_LINE_RATE, where the line's speed is not known.
std::uint64_t ByteMicros(const TSerialSettings& settings);

}  // namespace serial_port_os
