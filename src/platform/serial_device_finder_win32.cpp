// Windows: the COM ports the system lists, found the way Windows programs
// find them, in the registry's SERIALCOMM map
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: each value is a port's device object,
// its data the port's name, "COM3"). Wine fills the same map for the ports it maps.
//
// FTDI's ports are told apart through the D2XX library's own query, where
// FTD2XX.dll is there: each FTDI device it lists is opened briefly and asked
// for its COM port number (FT_GetComPortNumber), which gives that port its
// description, serial number and ids. Without the library (or without that
// entry point), a port whose device object is FTDI's virtual COM port
// driver's (\Device\VCPn) is FTDI's, its description unknown.

#include "platform/serial_device_finder.h"

#include "platform/dynamic_library.h"

#include <windows.h>

#include <map>
#include <string>

namespace {

// D2XX's calls, declared from FTDI's published programmer's guide.
using TCreateDeviceInfoList = ULONG(WINAPI*)(DWORD* count);
using TGetDeviceInfoDetail = ULONG(WINAPI*)(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                            DWORD* location, void* serial, void* description,
                                            void** handle);
using TOpen = ULONG(WINAPI*)(int index, void** handle);
using TGetComPortNumber = ULONG(WINAPI*)(void* handle, LONG* number);
using TClose = ULONG(WINAPI*)(void* handle);
constexpr ULONG FT_OK = 0;
// FT_GetDeviceInfoDetail's flag for a device another process has open.
constexpr DWORD FT_FLAGS_OPENED = 1;

// The SERIALCOMM map: port name ("COM3") -> device object ("\Device\VCP0").
std::map<std::string, std::string> SerialCommMap()
{
    std::map<std::string, std::string> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return ports;  // no port at all: Windows makes the key with the first
    }
    for (DWORD index = 0;; ++index) {
        char object[256] = {};
        DWORD objectLength = sizeof object;
        BYTE name[64] = {};
        DWORD nameLength = sizeof name - 1;
        DWORD type = 0;
        const LONG status = RegEnumValueA(key, index, object, &objectLength, nullptr, &type, name,
                                          &nameLength);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS || type != REG_SZ) {
            continue;
        }
        std::string port(reinterpret_cast<const char*>(name), nameLength);
        while (!port.empty() && port.back() == '\0') {
            port.pop_back();
        }
        if (!port.empty()) {
            ports[port] = object;
        }
    }
    RegCloseKey(key);
    return ports;
}

// The D2XX library for the query, loaded through the same safe search as
// the binding (platform/dynamic_library.h: never the current folder, never
// PATH) and once per process: the window asks every second, and loading
// and freeing a library each time would run its start-up code each time.
// It stays loaded; a process that had none at the first query gets none.
HMODULE D2xxLibrary()
{
    static const HMODULE library =
        static_cast<HMODULE>(LoadDynamicLibrary(FTD2XX_LIBRARY_NAME));
    return library;
}

// Each FTDI device's COM port, as D2XX reports it; empty without the library.
std::map<std::string, TSerialDeviceInfo> D2xxComPorts()
{
    std::map<std::string, TSerialDeviceInfo> ports;
    const HMODULE library = D2xxLibrary();
    if (library == nullptr) {
        return ports;
    }
    const auto find = [library](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(library, name));
    };
    const auto createList = reinterpret_cast<TCreateDeviceInfoList>(find("FT_CreateDeviceInfoList"));
    const auto detail = reinterpret_cast<TGetDeviceInfoDetail>(find("FT_GetDeviceInfoDetail"));
    const auto open = reinterpret_cast<TOpen>(find("FT_Open"));
    const auto comPort = reinterpret_cast<TGetComPortNumber>(find("FT_GetComPortNumber"));
    const auto close = reinterpret_cast<TClose>(find("FT_Close"));
    DWORD count = 0;
    if (createList != nullptr && detail != nullptr && open != nullptr && comPort != nullptr &&
        close != nullptr && createList(&count) == FT_OK) {
        for (DWORD index = 0; index < count; ++index) {
            DWORD flags = 0, type = 0, id = 0, location = 0;
            char serial[64] = {};
            char description[128] = {};
            void* unused = nullptr;
            if (detail(index, &flags, &type, &id, &location, serial, description, &unused) !=
                    FT_OK ||
                (flags & FT_FLAGS_OPENED) != 0) {
                continue;  // a device in use cannot be asked
            }
            void* handle = nullptr;
            if (open(static_cast<int>(index), &handle) != FT_OK) {
                continue;
            }
            LONG number = -1;
            const bool known = comPort(handle, &number) == FT_OK && number > 0;
            close(handle);
            if (!known) {
                continue;  // a device on the D2XX driver alone has no COM port
            }
            TSerialDeviceInfo info;
            info.deviceNode = "COM" + std::to_string(number);
            info.description = description;
            info.serialNumber = serial;
            info.vendorId = static_cast<std::uint16_t>(id >> 16);
            info.productId = static_cast<std::uint16_t>(id & 0xFFFF);
            ports[info.deviceNode] = info;
        }
    }
    return ports;
}

bool IsFtdiDriversObject(const std::string& object)
{
    return object.rfind("\\Device\\VCP", 0) == 0;
}

}  // namespace

bool ListFtdiSerialDevices(std::vector<TSerialDeviceInfo>* devices)
{
    devices->clear();
    const std::map<std::string, TSerialDeviceInfo> known = D2xxComPorts();
    for (const auto& [port, object] : SerialCommMap()) {
        // The device object stands for the sysfs path: stable while plugged in.
        if (const auto found = known.find(port); found != known.end()) {
            devices->push_back(found->second);
            devices->back().sysPath = object;
        } else if (IsFtdiDriversObject(object)) {
            TSerialDeviceInfo info;
            info.deviceNode = port;
            info.vendorId = FTDI_VENDOR_ID;
            info.sysPath = object;
            devices->push_back(info);
        }
    }
    return true;
}

bool SerialDeviceSearchAvailable() { return true; }
