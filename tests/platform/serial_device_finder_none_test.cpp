// The device search where there is no udev (Windows; a build without
// libudev): it says it cannot look, so a caller falls back to naming a port
// instead of reporting that no device is attached.

#include <gtest/gtest.h>

#include "platform/serial_device_finder.h"

namespace {

TEST(SerialDeviceSearchWithoutUdev, ReportsItselfUnavailableWithEmptyLists)
{
    EXPECT_FALSE(SerialDeviceSearchAvailable());
    std::vector<TSerialDeviceInfo> devices(1);
    EXPECT_FALSE(ListFtdiSerialDevices(&devices));
    EXPECT_TRUE(devices.empty());
    devices.resize(1);
    EXPECT_FALSE(FindKorvatSerialDevices(&devices));
    EXPECT_TRUE(devices.empty());
}

}  // namespace
