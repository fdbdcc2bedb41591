/*
 * Reads the D2XX library's device-information list through the global Ftdi, which may be null.
 * WalkDeviceList first has the library build the list, then reads entries by index until the
 * visitor stops it.
 */
#include "app/device_details.h"

#include <cstring>

#include "link/ftdi.h"
#include "link/usb_connection.h"

namespace {

// FT_GetDeviceInfoDetail's buffers, as the D2XX guide sizes them.
constexpr std::size_t SERIAL_NUMBER_BYTES = 16;
constexpr std::size_t DESCRIPTION_BYTES = 64;

// Takes at most `size` characters, so a serial number filling all 16 bytes without a terminator is
// still read whole.
std::string Text(const char* buffer, std::size_t size)
{
    return std::string(buffer, strnlen(buffer, size));
}

}  // namespace

bool ReadDeviceDetails(DWORD index, TDeviceDetails* details)
{
    DWORD flags = 0;
    DWORD type = 0;
    DWORD id = 0;
    DWORD location = 0;
    // One spare byte each, so a library that fills the whole buffer still
    // leaves a terminated text.
    char serial[SERIAL_NUMBER_BYTES + 1] = {};
    char description[DESCRIPTION_BYTES + 1] = {};
    FT_HANDLE handle = nullptr;
    if (Ftdi == nullptr || Ftdi->GetDeviceInfoDetail(index, &flags, &type, &id, &location, serial,
                                                     description, &handle) != 0) {
        return false;
    }
    details->serialNumber = Text(serial, SERIAL_NUMBER_BYTES);
    details->description = Text(description, DESCRIPTION_BYTES);
    details->locationId = location;
    return true;
}

bool DeviceListingAvailable()
{
    return Ftdi != nullptr && Ftdi->pCreateDeviceInfoList != nullptr &&
           Ftdi->pGetDeviceInfoDetail != nullptr;
}

int BuildDeviceList(DWORD* count)
{
    // This nonzero status makes WalkDeviceList return before it visits anything.
    if (Ftdi == nullptr || Ftdi->pCreateDeviceInfoList == nullptr) {
        return ENTRY_POINT_MISSING;
    }
    return Ftdi->CreateDeviceInfoList(count);
}

int WalkDeviceList(DWORD* count,
                   const std::function<bool(DWORD index, const TDeviceDetails* details)>& visit)
{
    *count = 0;
    // A missing library leaves *count untouched, so the zero set above is what the caller then
    // sees.
    if (const int status = BuildDeviceList(count); status != 0) {
        return status;
    }
    for (DWORD index = 0; index < *count; ++index) {
        TDeviceDetails details;
        const bool known = ReadDeviceDetails(index, &details);
        // Stopping early is no error and keeps the full count: with three devices and a stop at
        // index 1, index 2 is never read, *count stays 3 and the result is 0.
        if (!visit(index, known ? &details : nullptr)) {
            break;
        }
    }
    return 0;
}

bool IsTargetDescription(const std::string& description)
{
    // The whole text must match, case included.
    return description == USB_DEVICE_DESCRIPTION;
}
