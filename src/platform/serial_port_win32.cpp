#include "platform/serial_port.h"
#include "platform/serial_port_os.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>

using namespace serial_port_os;

namespace {

HANDLE Native(const TPort& port)
{
    return reinterpret_cast<HANDLE>(port.native);
}

TSerialSettings SettingsFromDcb(const DCB& dcb)
{
    TSerialSettings s;
    s.BaudRate = dcb.BaudRate;
    s.ByteSize = dcb.ByteSize;
    s.Parity = dcb.Parity;
    s.StopBits = dcb.StopBits;
    s.fOutxCtsFlow = dcb.fOutxCtsFlow != 0;
    s.fOutxDsrFlow = dcb.fOutxDsrFlow != 0;
    // Handshake modes read as enabled: the layer knows only on and off.
    s.fDtrControl = dcb.fDtrControl != 0 ? 1 : 0;
    s.fRtsControl = dcb.fRtsControl != 0 ? 1 : 0;
    s.fOutX = dcb.fOutX != 0;
    s.fInX = dcb.fInX != 0;
    return s;
}

void SettingsToDcb(const TSerialSettings& s, DCB* dcb)
{
    dcb->BaudRate = s.BaudRate;
    dcb->ByteSize = s.ByteSize;
    dcb->Parity = s.Parity;
    dcb->StopBits = s.StopBits;
    dcb->fOutxCtsFlow = s.fOutxCtsFlow ? 1 : 0;
    dcb->fOutxDsrFlow = s.fOutxDsrFlow ? 1 : 0;
    dcb->fDtrControl = s.fDtrControl != 0 ? 1 : 0;  // DTR_CONTROL_ENABLE or _DISABLE
    dcb->fRtsControl = s.fRtsControl != 0 ? 1 : 0;  // RTS_CONTROL_ENABLE or _DISABLE
    dcb->fOutX = s.fOutX ? 1 : 0;
    dcb->fInX = s.fInX ? 1 : 0;
}

bool QueryState(HANDLE handle, DCB* dcb)
{
    *dcb = DCB{};
    dcb->DCBlength = sizeof(DCB);
    return GetCommState(handle, dcb) != 0;
}

// What CreateFileA's failure says of the port. A COM port that another
// program holds answers "access denied": Windows gives no one a second open.
TSerialOpenError OpenErrorOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return TSerialOpenError::NOT_FOUND;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return TSerialOpenError::IN_USE;
    default:
        return TSerialOpenError::OTHER;
    }
}

}  // namespace

// "COM1".."COM256" -> "\\.\COM1".."\\.\COM256" (the device namespace, which
// COM10 and above need). Windows reads a COM name in any case, and users
// write it also in the device namespace ("\\.\COM5") and with a colon
// ("COM5:"); all those forms name the same port. Anything else -> empty
// (refused).
std::string serial_port_os::DevicePath(std::string_view name)
{
    constexpr std::string_view NAMESPACE = "\\\\.\\";
    if (name.substr(0, NAMESPACE.size()) == NAMESPACE) {
        name.remove_prefix(NAMESPACE.size());
    }
    if (!name.empty() && name.back() == ':') {
        name.remove_suffix(1);
    }
    const int number = ComPortNumber(name, true, HIGHEST_WINDOWS_COM_NUMBER);
    return number != 0 ? "\\\\.\\COM" + std::to_string(number) : std::string{};
}

TSerialOpenError serial_port_os::OpenDevice(TPort* port)
{
    // No sharing: a second open of the same port fails while this one lasts.
    const HANDLE handle = CreateFileA(port->path.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return OpenErrorOf(GetLastError());
    }
    // Only a communications device is a serial port.
    DCB dcb;
    if (GetFileType(handle) != FILE_TYPE_CHAR || !QueryState(handle, &dcb)) {
        CloseHandle(handle);
        return TSerialOpenError::NOT_A_TERMINAL;
    }
    port->native = reinterpret_cast<std::intptr_t>(handle);
    return TSerialOpenError::NONE;
}

void serial_port_os::CloseDevice(const TPort& port)
{
    CloseHandle(Native(port));
}

bool GetSerialState(TSerialHandle handle, TSerialSettings* settings)
{
    TPort* port = FindPort(handle);
    DCB dcb;
    if (port == nullptr || settings == nullptr || !QueryState(Native(*port), &dcb)) {
        return false;
    }
    *settings = SettingsFromDcb(dcb);
    if (port->keptRate != 0) {
        settings->BaudRate = port->keptRate;
    }
    return true;
}

bool SetSerialState(TSerialHandle handle, const TSerialSettings& settings)
{
    TPort* port = FindPort(handle);
    DCB dcb;
    if (port == nullptr || !QueryState(Native(*port), &dcb)) {
        return false;
    }
    if (!serial_port_os::SettingsAreValid(settings)) {
        return false;
    }
    const std::uint32_t lineRate = dcb.BaudRate;
    SettingsToDcb(settings, &dcb);
    // The COM selection's first rate, 8, is no line speed: the line keeps
    // its own until the definition applied right after sets 9600.
    if (settings.BaudRate < LOWEST_LINE_RATE) {
        dcb.BaudRate = lineRate;
    }
    dcb.fBinary = 1;
    dcb.fParity = settings.Parity != 0 ? 1 : 0;
    if (SetCommState(Native(*port), &dcb) == 0) {
        return false;
    }
    port->keptRate = settings.BaudRate < LOWEST_LINE_RATE ? settings.BaudRate : 0;
    return true;
}

bool GetSerialTimeouts(TSerialHandle handle, TSerialTimeouts* timeouts)
{
    TPort* port = FindPort(handle);
    COMMTIMEOUTS t{};
    if (port == nullptr || timeouts == nullptr || GetCommTimeouts(Native(*port), &t) == 0) {
        return false;
    }
    timeouts->ReadIntervalTimeout = t.ReadIntervalTimeout;
    timeouts->ReadTotalTimeoutMultiplier = t.ReadTotalTimeoutMultiplier;
    timeouts->ReadTotalTimeoutConstant = t.ReadTotalTimeoutConstant;
    timeouts->WriteTotalTimeoutMultiplier = t.WriteTotalTimeoutMultiplier;
    timeouts->WriteTotalTimeoutConstant = t.WriteTotalTimeoutConstant;
    return true;
}

bool SetSerialTimeouts(TSerialHandle handle, const TSerialTimeouts& timeouts)
{
    TPort* port = FindPort(handle);
    if (port == nullptr) {
        return false;
    }
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
    t.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
    t.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
    t.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
    t.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
    return SetCommTimeouts(Native(*port), &t) != 0;
}

bool BuildSerialSettings(const char* definition, TSerialSettings* settings)
{
    if (definition == nullptr || settings == nullptr) {
        return false;
    }
    // Exactly four fields: BuildCommDCBA would also take a fifth (flow
    // control) or an empty one.
    int commas = 0;
    for (const char* c = definition; *c != '\0'; ++c) {
        commas += *c == ',' ? 1 : 0;
    }
    if (commas != 3) {
        return false;
    }
    // BuildCommDCBA also resets flow control when the text names none; only
    // the four fields the definition names are taken from it.
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    SettingsToDcb(*settings, &dcb);
    if (BuildCommDCBA(definition, &dcb) == 0) {
        return false;
    }
    settings->BaudRate = dcb.BaudRate;
    settings->Parity = dcb.Parity;
    settings->ByteSize = dcb.ByteSize;
    settings->StopBits = dcb.StopBits;
    return true;
}

bool serial_port_os::ReadDevice(TPort* port, std::uint8_t* buffer, std::size_t count,
                                std::size_t* countRead)
{
    // The port's COMMTIMEOUTS give exactly the waits the header describes.
    const DWORD ask = count > MAXDWORD ? MAXDWORD : static_cast<DWORD>(count);
    DWORD got = 0;
    const BOOL ok = ReadFile(Native(*port), buffer, ask, &got, nullptr);
    *countRead = got;
    return ok != 0;
}

bool serial_port_os::ReadDeviceExpecting(TPort* port, std::uint8_t* buffer, std::size_t count,
                                         std::size_t expected, std::size_t* countRead)
{
    // The COM port's time-outs are ReadIntervalTimeout = MAXDWORD,
    // ReadTotalTimeoutMultiplier = MAXDWORD and a constant, for which the
    // COMMTIMEOUTS documentation says: "If there are any bytes in the input
    // buffer, ReadFile returns immediately with the bytes in the buffer. If
    // there are no bytes in the input buffer, ReadFile waits until a byte
    // arrives and then returns immediately. If no bytes arrive within the
    // time specified by ReadTotalTimeoutConstant, ReadFile times out."
    // The count asked for is then only an upper bound, and a read asks for
    // no more than the caller expects: a driver that keeps a read open until
    // its count is full (Wine's does, to the constant's end) so still hands
    // over a reply as soon as it is complete.
    const std::size_t ask = std::min(count, std::max<std::size_t>(expected, 1));
    return ReadDevice(port, buffer, ask, countRead);
}

bool serial_port_os::WriteDevice(TPort* port, const std::uint8_t* data, std::size_t count,
                                 std::size_t* written)
{
    std::size_t sent = 0;
    while (sent < count) {
        const std::size_t left = count - sent;
        const DWORD ask = left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left);
        DWORD done = 0;
        if (WriteFile(Native(*port), data + sent, ask, &done, nullptr) == 0) {
            *written = sent + done;
            return false;
        }
        sent += done;
        // A short write ended at the write time-out.
        if (done < ask) {
            break;
        }
    }
    *written = sent;
    return true;
}

bool SerialPortIsPseudoTerminal(TSerialHandle)
{
    // Windows has no pseudo-terminal behind a COM name: the Wine test maps
    // one, but the program itself then sees a COM port like any other.
    return false;
}

bool SerialNodeIsPseudoTerminal(const std::string&)
{
    return false;
}

bool PurgeSerialInput(TSerialHandle handle)
{
    TPort* port = FindPort(handle);
    return port != nullptr && PurgeComm(Native(*port), PURGE_RXCLEAR) != 0;
}

TSerialChipSetUp ApplySerialChipSetUp(TSerialHandle, const std::string&, std::uint8_t,
                                      std::uint8_t, std::uint8_t)
{
    // On Windows the chip is set up through FTD2XX.dll; the COM path sets
    // the port alone. FTDI's COM port driver takes the latency timer from
    // the port's settings, which a user changes in Device Manager.
    TSerialChipSetUp result;
    result.latencyProblem =
        "the COM route does not set it; set it to 1 ms in Device Manager (the port's "
        "Properties, Port Settings, Advanced, Latency Timer), which FTDI's driver keeps in "
        "the registry as the port's LatencyTimer";
    result.cbusProblem = "not on Windows";
    return result;
}

// Windows keeps no table of who holds a port: only an open would tell, and
// an open of a port a device answers on is no question to ask in passing.
long SerialPortLockHolder(const std::string& /*name*/)
{
    return 0;
}

bool SerialPortPresent(const std::string& name)
{
    std::string device = name;
    if (device.rfind("\\\\.\\", 0) == 0) {
        device.erase(0, 4);
    }
    if (!device.empty() && device.back() == ':') {
        device.pop_back();
    }
    char target[512] = {};
    if (QueryDosDeviceA(device.c_str(), target, sizeof target) != 0) {
        return true;
    }
    // Not every port has a DOS device name that QueryDosDevice finds (Wine's
    // ports mapped in dosdevices have none), and a port that opens is there.
    // One another program holds refuses the open with an access denial.
    const std::string path = "\\\\.\\" + device;
    const HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    }
    CloseHandle(port);
    return true;
}
