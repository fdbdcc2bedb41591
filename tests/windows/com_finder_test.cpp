// Finding FTDI's COM ports on Windows (under Wine): the registry's
// SERIALCOMM map lists the ports; without the D2XX library an FTDI port is
// known by its driver's device name (\Device\VCPn), and no other is taken.

#include "platform/serial_device_finder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

constexpr const char* SERIALCOMM = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Two entries of this test's own in the map, taken out again afterwards.
class ComFinder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, SERIALCOMM, 0, nullptr,
                                  REG_OPTION_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key_,
                                  nullptr),
                  ERROR_SUCCESS);
        Set(FTDI_OBJECT, "COM7");
        Set(OTHER_OBJECT, "COM5");
    }
    void TearDown() override
    {
        if (key_ != nullptr) {
            RegDeleteValueA(key_, FTDI_OBJECT);
            RegDeleteValueA(key_, OTHER_OBJECT);
            RegCloseKey(key_);
        }
    }
    void Set(const char* object, const std::string& port)
    {
        ASSERT_EQ(RegSetValueExA(key_, object, 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(port.c_str()),
                                 static_cast<DWORD>(port.size() + 1)),
                  ERROR_SUCCESS);
    }

    static constexpr const char* FTDI_OBJECT = "\\Device\\VCP97";
    static constexpr const char* OTHER_OBJECT = "\\Device\\Serial97";
    HKEY key_ = nullptr;
};

TEST_F(ComFinder, FtdisPortsAreFoundAndNoOther)
{
    EXPECT_TRUE(SerialDeviceSearchAvailable());
    std::vector<TSerialDeviceInfo> ports;
    ASSERT_TRUE(ListFtdiSerialDevices(&ports));
    bool ftdi = false;
    for (const TSerialDeviceInfo& port : ports) {
        EXPECT_NE(port.deviceNode, "COM5") << "not FTDI's driver";
        if (port.deviceNode == "COM7") {
            ftdi = true;
            EXPECT_EQ(port.vendorId, FTDI_VENDOR_ID);
            EXPECT_EQ(port.sysPath, FTDI_OBJECT);
            EXPECT_EQ(port.description, "") << "unknown without the D2XX library";
        }
    }
    EXPECT_TRUE(ftdi);
    // Not a target: its description is not known, so nothing is chosen blindly.
    std::vector<TSerialDeviceInfo> targets;
    ASSERT_TRUE(FindKorvatSerialDevices(&targets));
    for (const TSerialDeviceInfo& target : targets) {
        EXPECT_NE(target.deviceNode, "COM7");
    }
}

}  // namespace
