#include "platform/serial_device_finder.h"

#include <utility>

bool FindKorvatSerialDevices(std::vector<TSerialDeviceInfo>* devices)
{
    devices->clear();
    std::vector<TSerialDeviceInfo> all;
    if (!ListFtdiSerialDevices(&all)) return false;
    for (TSerialDeviceInfo& device : all) {
        // Exact match: a description with further characters, or another
        // letter case, is some other product on the same chip.
        if (device.description == SERIAL_DEVICE_DESCRIPTION) devices->push_back(std::move(device));
    }
    return true;
}
