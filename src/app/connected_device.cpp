/*
 * Finds the device behind a USB link or a serial port by taking the first match in a list the
 * system supplies.
 */
#include "app/connected_device.h"

#include "app/device_details.h"

#include <filesystem>
#include <system_error>
#include <vector>

std::string UsbDeviceSerial(const std::string& asked)
{
    if (!asked.empty()) {
        return asked;
    }
    std::string serial;
    DWORD count = 0;
    if (DeviceListingAvailable()) {
        // The status goes unused: if the list cannot be built the lambda never runs and the serial
        // stays empty.
        WalkDeviceList(&count, [&serial](DWORD, const TDeviceDetails* details) {
            if (details == nullptr || !IsTargetDescription(details->description)) {
                return true;
            }
            serial = details->serialNumber;
            return false;
        });
    }
    return serial;
}

bool SerialPortDetails(const std::string& port, TSerialDeviceInfo* details)
{
    std::vector<TSerialDeviceInfo> ports;
    if (!ListFtdiSerialDevices(&ports)) {
        return false;
    }
    // A link (/dev/serial/by-id/...) names the same node: the same file.
    for (const TSerialDeviceInfo& candidate : ports) {
        // With an error code, a path that does not exist counts as no match instead of throwing.
        std::error_code error;
        if (candidate.deviceNode == port ||
            std::filesystem::equivalent(candidate.deviceNode, port, error)) {
            *details = candidate;
            return true;
        }
    }
    return false;
}
