// The D2XX operations over libftdi1 (libusb underneath): the provider the
// binding loads when FTDI's libftd2xx.so is not installed. It exports the
// same FT_ names with the same signatures (platform/d2xx_types.h), so the
// binding, the call order and every wait of the programs stay as they are.
//
// Decided here:
// - The device list is built by FT_CreateDeviceInfoList and by FT_ListDevices
//   (the count, or the descriptions/serial numbers); FT_GetDeviceInfoDetail
//   answers FT_DEVICE_NOT_FOUND until one was built, as FTDI's library does.
//   A device whose strings cannot be read (no permission on its USB node) is
//   listed with empty description and serial number, so an open by
//   description does not reach it and the programs go on to the serial route.
// - FT_OpenEx takes the first device whose description (serial number,
//   location) is exactly the one asked for. The kernel's ftdi_sio is detached
//   while the device is open and re-attached by FT_Close (libusb's automatic
//   detach). A program killed while it holds the device leaves ftdi_sio
//   detached: the tty is gone until the next open and close through this
//   provider, or a re-plug, brings it back.
// - Received bytes are gathered by FT_GetQueueStatus and FT_Read from the
//   chip's bulk IN packets, without the two modem-status bytes of each
//   packet, into a queue per handle. FT_Read waits up to the read time-out of
//   FT_SetTimeouts for bytes that have not come yet.
// - Location IDs are (bus << 8) | device address.

#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/d2xx_types.h"

#define KORVAT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr DWORD PROVIDER_VERSION = 0x00010500;  // 1.5, after libftdi1's
constexpr DWORD DEVICE_TYPE_232R = 5;
constexpr DWORD FLAG_OPENED = 1;
constexpr std::size_t DESCRIPTION_SIZE = 64;
constexpr std::size_t SERIAL_SIZE = 16;
constexpr DWORD DEFAULT_TIMEOUT_MS = 300;
constexpr std::size_t READ_CHUNK = 4096;

struct TOpenDevice {
    ftdi_context* context = nullptr;
    std::deque<std::uint8_t> received;
    std::string description;
    std::string serial;
    DWORD location = 0;
    DWORD id = 0;
    DWORD readTimeoutMs = DEFAULT_TIMEOUT_MS;
};

struct TListedDevice {
    std::string description;
    std::string serial;
    DWORD location = 0;
    DWORD id = 0;
    TOpenDevice* open = nullptr;
};

// The list of the last FT_CreateDeviceInfoList or FT_ListDevices; empty
// and not built until one ran.
bool listBuilt = false;
std::vector<TListedDevice> listed;
std::vector<TOpenDevice*> openDevices;

DWORD LocationOf(libusb_device* device)
{
    return (static_cast<DWORD>(libusb_get_bus_number(device)) << 8) |
           libusb_get_device_address(device);
}

bool IsOpen(FT_HANDLE handle)
{
    for (TOpenDevice* device : openDevices) {
        if (device == handle) return true;
    }
    return false;
}

TOpenDevice* OpenDeviceAt(DWORD location)
{
    for (TOpenDevice* device : openDevices) {
        if (device->location == location) return device;
    }
    return nullptr;
}

// One attached FTDI device, found by libftdi1's search.
struct TFound {
    libusb_device* device = nullptr;
    TListedDevice info;
};

// Every attached FTDI device with its strings, in libusb's order. `context`
// stays alive while the devices are used; the list owns a reference to each.
int FindDevices(ftdi_context* context, ftdi_device_list** list, std::vector<TFound>* found)
{
    const int count = ftdi_usb_find_all(context, list, 0, 0);
    if (count < 0) return count;
    for (ftdi_device_list* entry = *list; entry != nullptr; entry = entry->next) {
        TFound item;
        item.device = entry->dev;
        item.info.location = LocationOf(entry->dev);
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(entry->dev, &descriptor) == 0) {
            item.info.id = (static_cast<DWORD>(descriptor.idVendor) << 16) | descriptor.idProduct;
        }
        item.info.open = OpenDeviceAt(item.info.location);
        if (item.info.open != nullptr) {
            item.info.description = item.info.open->description;
            item.info.serial = item.info.open->serial;
        } else {
            char description[DESCRIPTION_SIZE] = {};
            char serial[SERIAL_SIZE] = {};
            // Fails without permission on the node: listed without strings.
            if (ftdi_usb_get_strings(context, entry->dev, nullptr, 0, description,
                                     sizeof description, serial, sizeof serial) == 0) {
                item.info.description = description;
                item.info.serial = serial;
            }
        }
        found->push_back(item);
    }
    return count;
}

FT_STATUS BuildList()
{
    ftdi_context* context = ftdi_new();
    if (context == nullptr) return FT_INSUFFICIENT_RESOURCES;
    ftdi_device_list* list = nullptr;
    std::vector<TFound> found;
    const int count = FindDevices(context, &list, &found);
    if (count >= 0) {
        listed.clear();
        for (const TFound& item : found) listed.push_back(item.info);
        listBuilt = true;
    }
    ftdi_list_free(&list);
    ftdi_free(context);
    return count < 0 ? FT_OTHER_ERROR : FT_OK;
}

void CopyText(const std::string& text, void* target, std::size_t size)
{
    if (target == nullptr) return;
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(target, text.data(), length);
    static_cast<char*>(target)[length] = '\0';
}

bool Matches(const TListedDevice& device, const void* key, DWORD flags)
{
    switch (flags) {
    case FT_OPEN_BY_SERIAL_NUMBER:
        return device.serial == static_cast<const char*>(key);
    case FT_OPEN_BY_DESCRIPTION:
        return device.description == static_cast<const char*>(key);
    case FT_OPEN_BY_LOCATION:
        return device.location == static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(key));
    default:
        return false;
    }
}

// Opens the first free device that `matches` accepts. The device is opened
// in the libusb context that found it, which then belongs to the handle.
template <typename TMatch>
FT_STATUS OpenMatching(TMatch matches, FT_HANDLE* handle)
{
    if (handle == nullptr) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    ftdi_context* context = ftdi_new();
    if (context == nullptr) return FT_INSUFFICIENT_RESOURCES;
    // ftdi_sio comes back when the interface is released (FT_Close).
    context->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    ftdi_device_list* list = nullptr;
    std::vector<TFound> found;
    FT_STATUS status = FT_DEVICE_NOT_FOUND;
    if (FindDevices(context, &list, &found) >= 0) {
        for (std::size_t index = 0; index < found.size(); ++index) {
            const TFound& item = found[index];
            if (item.info.open != nullptr || !matches(item.info, index)) continue;
            if (ftdi_usb_open_dev(context, item.device) != 0) {
                status = FT_DEVICE_NOT_OPENED;
                break;
            }
            auto* device = new TOpenDevice;
            device->context = context;
            device->description = item.info.description;
            device->serial = item.info.serial;
            device->location = item.info.location;
            device->id = item.info.id;
            context->usb_read_timeout = static_cast<int>(DEFAULT_TIMEOUT_MS);
            context->usb_write_timeout = static_cast<int>(DEFAULT_TIMEOUT_MS);
            openDevices.push_back(device);
            *handle = device;
            status = FT_OK;
            break;
        }
    }
    ftdi_list_free(&list);
    if (status != FT_OK) ftdi_free(context);
    return status;
}

// Takes what the chip has sent: bulk IN packets until one brings no data.
// libftdi1 drops each packet's two modem-status bytes. False on a USB error
// (the device unplugged, among others).
bool Gather(TOpenDevice* device)
{
    unsigned char chunk[READ_CHUNK];
    for (;;) {
        const int got = ftdi_read_data(device->context, chunk, sizeof chunk);
        if (got < 0) return false;
        device->received.insert(device->received.end(), chunk, chunk + got);
        if (got < static_cast<int>(sizeof chunk)) return true;
    }
}

FT_STATUS Status(int result)
{
    return result < 0 ? FT_IO_ERROR : FT_OK;
}

}  // namespace

KORVAT_EXPORT FT_STATUS FT_CreateDeviceInfoList(DWORD* count)
{
    const FT_STATUS status = BuildList();
    if (status == FT_OK && count != nullptr) *count = static_cast<DWORD>(listed.size());
    return status;
}

KORVAT_EXPORT FT_STATUS FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                               DWORD* locId, void* serialNumber,
                                               void* description, FT_HANDLE* handle)
{
    if (!listBuilt || index >= listed.size()) return FT_DEVICE_NOT_FOUND;
    const TListedDevice& device = listed[index];
    // A device closed since the list was built is no longer open.
    const bool open = device.open != nullptr && IsOpen(device.open);
    if (flags != nullptr) *flags = open ? FLAG_OPENED : 0;
    if (type != nullptr) *type = DEVICE_TYPE_232R;
    if (id != nullptr) *id = device.id;
    if (locId != nullptr) *locId = device.location;
    CopyText(device.serial, serialNumber, SERIAL_SIZE);
    CopyText(device.description, description, DESCRIPTION_SIZE);
    if (handle != nullptr) *handle = open ? device.open : nullptr;
    return FT_OK;
}

KORVAT_EXPORT FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, DWORD* id,
                                         char* serialNumber, char* description, void*)
{
    if (!IsOpen(handle)) return FT_INVALID_HANDLE;
    const auto* device = static_cast<TOpenDevice*>(handle);
    if (type != nullptr) *type = DEVICE_TYPE_232R;
    if (id != nullptr) *id = device->id;
    CopyText(device->serial, serialNumber, SERIAL_SIZE);
    CopyText(device->description, description, DESCRIPTION_SIZE);
    return FT_OK;
}

// FT_LIST_NUMBER_ONLY: the count into *first. FT_LIST_BY_INDEX: the string
// of device (DWORD)first into second. FT_LIST_ALL: the strings into the
// buffers of the pointer array `first`, the count into *second.
KORVAT_EXPORT FT_STATUS FT_ListDevices(void* first, void* second, DWORD flags)
{
    const FT_STATUS status = BuildList();
    if (status != FT_OK) return status;
    const bool bySerial = (flags & FT_OPEN_BY_DESCRIPTION) == 0;
    auto text = [&](const TListedDevice& device) {
        return bySerial ? device.serial : device.description;
    };
    const std::size_t size = bySerial ? SERIAL_SIZE : DESCRIPTION_SIZE;
    if ((flags & FT_LIST_NUMBER_ONLY) != 0) {
        if (first == nullptr) return FT_INVALID_PARAMETER;
        *static_cast<DWORD*>(first) = static_cast<DWORD>(listed.size());
        return FT_OK;
    }
    if ((flags & FT_LIST_BY_INDEX) != 0) {
        const auto index = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(first));
        if (index >= listed.size() || second == nullptr) return FT_DEVICE_NOT_FOUND;
        CopyText(text(listed[index]), second, size);
        return FT_OK;
    }
    if ((flags & FT_LIST_ALL) != 0) {
        if (first == nullptr) return FT_INVALID_PARAMETER;
        auto** buffers = static_cast<char**>(first);
        for (std::size_t index = 0; index < listed.size(); ++index) {
            // The caller's array ends with a null pointer; it may be shorter.
            if (buffers[index] == nullptr) break;
            CopyText(text(listed[index]), buffers[index], size);
        }
        if (second != nullptr) *static_cast<DWORD*>(second) = static_cast<DWORD>(listed.size());
        return FT_OK;
    }
    return FT_INVALID_PARAMETER;
}

KORVAT_EXPORT FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* handle)
{
    if (deviceNumber < 0) return FT_DEVICE_NOT_FOUND;
    return OpenMatching(
        [&](const TListedDevice&, std::size_t index) {
            return index == static_cast<std::size_t>(deviceNumber);
        },
        handle);
}

KORVAT_EXPORT FT_STATUS FT_OpenEx(void* key, DWORD flags, FT_HANDLE* handle)
{
    if (key == nullptr && flags != FT_OPEN_BY_LOCATION) return FT_INVALID_PARAMETER;
    return OpenMatching(
        [&](const TListedDevice& device, std::size_t) { return Matches(device, key, flags); },
        handle);
}

KORVAT_EXPORT FT_STATUS FT_Close(FT_HANDLE handle)
{
    if (!IsOpen(handle)) return FT_INVALID_HANDLE;
    auto* device = static_cast<TOpenDevice*>(handle);
    std::erase(openDevices, device);
    // Releases the interface, so libusb gives the chip back to ftdi_sio.
    ftdi_usb_close(device->context);
    ftdi_free(device->context);
    delete device;
    return FT_OK;
}

KORVAT_EXPORT FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD wanted, DWORD* got)
{
    if (!IsOpen(handle)) return FT_INVALID_HANDLE;
    if (got != nullptr) *got = 0;
    if (buffer == nullptr) return FT_INVALID_PARAMETER;
    auto* device = static_cast<TOpenDevice*>(handle);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(device->readTimeoutMs);
    bool ok = true;
    while (device->received.size() < wanted) {
        ok = Gather(device);
        if (!ok || std::chrono::steady_clock::now() >= deadline) break;
    }
    const std::size_t count = std::min<std::size_t>(wanted, device->received.size());
    std::copy_n(device->received.begin(), count, static_cast<std::uint8_t*>(buffer));
    device->received.erase(device->received.begin(),
                           device->received.begin() + static_cast<std::ptrdiff_t>(count));
    if (got != nullptr) *got = static_cast<DWORD>(count);
    return ok ? FT_OK : FT_IO_ERROR;
}

KORVAT_EXPORT FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, DWORD count, DWORD* written)
{
    if (!IsOpen(handle)) return FT_INVALID_HANDLE;
    if (written != nullptr) *written = 0;
    if (buffer == nullptr && count != 0) return FT_INVALID_PARAMETER;
    auto* device = static_cast<TOpenDevice*>(handle);
    const int sent = ftdi_write_data(device->context, static_cast<const unsigned char*>(buffer),
                                     static_cast<int>(count));
    if (sent < 0) return FT_IO_ERROR;
    if (written != nullptr) *written = static_cast<DWORD>(sent);
    return FT_OK;
}

KORVAT_EXPORT FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, DWORD* queued)
{
    if (!IsOpen(handle)) return FT_INVALID_HANDLE;
    auto* device = static_cast<TOpenDevice*>(handle);
    const bool ok = Gather(device);
    if (queued != nullptr) *queued = static_cast<DWORD>(device->received.size());
    return ok ? FT_OK : FT_IO_ERROR;
}

KORVAT_EXPORT FT_STATUS FT_ResetDevice(FT_HANDLE handle)
{
    if (!IsOpen(handle)) return FT_INVALID_HANDLE;
    auto* device = static_cast<TOpenDevice*>(handle);
    device->received.clear();
    return Status(ftdi_usb_reset(device->context));
}

KORVAT_EXPORT FT_STATUS FT_Purge(FT_HANDLE handle, DWORD mask)
{
    if (!IsOpen(handle)) return FT_INVALID_HANDLE;
    auto* device = static_cast<TOpenDevice*>(handle);
    int result = 0;
    if ((mask & FT_PURGE_RX) != 0) {
        device->received.clear();
        result = ftdi_tciflush(device->context);
    }
    if (result >= 0 && (mask & FT_PURGE_TX) != 0) {
        result = ftdi_tcoflush(device->context);
    }
    return Status(result);
}

KORVAT_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE handle, DWORD readTimeout, DWORD writeTimeout)
{
    if (!IsOpen(handle)) return FT_INVALID_HANDLE;
    auto* device = static_cast<TOpenDevice*>(handle);
    device->readTimeoutMs = readTimeout;
    device->context->usb_read_timeout = static_cast<int>(readTimeout);
    device->context->usb_write_timeout = static_cast<int>(writeTimeout);
    return FT_OK;
}

KORVAT_EXPORT FT_STATUS FT_SetBaudRate(FT_HANDLE handle, DWORD rate)
{
    if (!IsOpen(handle)) return FT_INVALID_HANDLE;
    auto* device = static_cast<TOpenDevice*>(handle);
    const int result = ftdi_set_baudrate(device->context, static_cast<int>(rate));
    // libftdi1 answers -1 for a rate the chip cannot make.
    if (result == -1) return FT_INVALID_BAUD_RATE;
    return Status(result);
}

KORVAT_EXPORT FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength,
                                                  std::uint8_t stopBits, std::uint8_t parity)
{
    if (!IsOpen(handle)) return FT_INVALID_HANDLE;
    // D2XX's codes, mapped by name: 7 or 8 bits; stop bits 0 = one, 2 = two;
    // parity 0 none, 1 odd, 2 even, 3 mark, 4 space.
    ftdi_bits_type bits;
    switch (wordLength) {
    case 7: bits = BITS_7; break;
    case 8: bits = BITS_8; break;
    default: return FT_INVALID_PARAMETER;
    }
    ftdi_stopbits_type stop;
    switch (stopBits) {
    case 0: stop = STOP_BIT_1; break;
    case 2: stop = STOP_BIT_2; break;
    default: return FT_INVALID_PARAMETER;
    }
    ftdi_parity_type parityType;
    switch (parity) {
    case 0: parityType = NONE; break;
    case 1: parityType = ODD; break;
    case 2: parityType = EVEN; break;
    case 3: parityType = MARK; break;
    case 4: parityType = SPACE; break;
    default: return FT_INVALID_PARAMETER;
    }
    auto* device = static_cast<TOpenDevice*>(handle);
    return Status(ftdi_set_line_property(device->context, bits, stop, parityType));
}

KORVAT_EXPORT FT_STATUS FT_GetBitMode(FT_HANDLE handle, std::uint8_t* mode)
{
    if (!IsOpen(handle)) return FT_INVALID_HANDLE;
    if (mode == nullptr) return FT_INVALID_PARAMETER;
    // The pins' levels as the chip reads them now, as FTDI's FT_GetBitMode.
    auto* device = static_cast<TOpenDevice*>(handle);
    unsigned char pins = 0;
    const int result = ftdi_read_pins(device->context, &pins);
    if (result < 0) return FT_IO_ERROR;
    *mode = pins;
    return FT_OK;
}

KORVAT_EXPORT FT_STATUS FT_SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode)
{
    if (!IsOpen(handle)) return FT_INVALID_HANDLE;
    auto* device = static_cast<TOpenDevice*>(handle);
    const int result = ftdi_set_bitmode(device->context, mask, mode);
    // libftdi1 counts every mode but the reset as bit-bang on the data bus
    // and then sets four times the baud rate asked for. CBUS bit-bang drives
    // only the CBUS pins; the UART keeps its rate, as with FTDI's library.
    if (mode == FT_BITMODE_CBUS_BITBANG) device->context->bitbang_enabled = 0;
    return Status(result);
}

KORVAT_EXPORT FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, std::uint8_t* timer)
{
    if (!IsOpen(handle)) return FT_INVALID_HANDLE;
    if (timer == nullptr) return FT_INVALID_PARAMETER;
    auto* device = static_cast<TOpenDevice*>(handle);
    unsigned char value = 0;
    const int result = ftdi_get_latency_timer(device->context, &value);
    if (result < 0) return FT_IO_ERROR;
    *timer = value;
    return FT_OK;
}

KORVAT_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t timer)
{
    if (!IsOpen(handle)) return FT_INVALID_HANDLE;
    auto* device = static_cast<TOpenDevice*>(handle);
    const int result = ftdi_set_latency_timer(device->context, timer);
    // -1: outside 1..255, which the chip does not take.
    if (result == -1) return FT_INVALID_PARAMETER;
    return Status(result);
}

KORVAT_EXPORT FT_STATUS FT_GetDriverVersion(FT_HANDLE handle, DWORD* version)
{
    if (!IsOpen(handle)) return FT_INVALID_HANDLE;
    if (version == nullptr) return FT_INVALID_PARAMETER;
    *version = PROVIDER_VERSION;
    return FT_OK;
}

KORVAT_EXPORT FT_STATUS FT_GetLibraryVersion(DWORD* version)
{
    if (version == nullptr) return FT_INVALID_PARAMETER;
    *version = PROVIDER_VERSION;
    return FT_OK;
}

// The marker by which the programs tell this provider from FTDI's library:
// its name, for `korvat-flash list` and the diagnostics.
KORVAT_EXPORT const char* KorvatProviderName()
{
    return "libftdi1";
}
