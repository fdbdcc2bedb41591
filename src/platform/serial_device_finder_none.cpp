// A Linux build without libudev (Windows has its own search): the search
// is unavailable, so callers fall back to naming the port.
#include "platform/serial_device_finder.h"

bool ListFtdiSerialDevices(std::vector<TSerialDeviceInfo>* devices)
{
    devices->clear();
    return false;
}

bool SerialDeviceSearchAvailable() { return false; }
