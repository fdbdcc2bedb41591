#pragma once
// A umockdev testbed for the udev tests: a fake sysfs and udev database that
// libudev reads through umockdev's preload library, with USB serial adapters
// laid out as the kernel lays them out (USB device, its interface, the tty
// below), and their device nodes served by pseudo-terminals.

#include <umockdev.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One USB serial adapter: the USB device's attributes and its tty.
struct TUsbSerialAdapter {
    std::string usbName;       // the USB device's sysfs name, "1-1"
    std::uint16_t vendorId = 0x0403;
    std::uint16_t productId = 0x6001;
    const char* product = nullptr;  // the product string; null: no attribute
    const char* serial = nullptr;   // the serial string; null: no attribute
    std::string tty;           // "ttyUSB0"
};

class TUdevTestbed {
public:
    TUdevTestbed() : testbed_(umockdev_testbed_new()) {}
    ~TUdevTestbed() { g_object_unref(testbed_); }
    TUdevTestbed(const TUdevTestbed&) = delete;
    TUdevTestbed& operator=(const TUdevTestbed&) = delete;

    // Adds the adapter; returns its tty's sysfs path.
    std::string Add(const TUsbSerialAdapter& a)
    {
        char vendor[5];
        char product[5];
        std::snprintf(vendor, sizeof vendor, "%04x", a.vendorId);
        std::snprintf(product, sizeof product, "%04x", a.productId);
        std::vector<const char*> attributes = {"idVendor", vendor, "idProduct", product};
        if (a.product != nullptr) attributes.insert(attributes.end(), {"product", a.product});
        if (a.serial != nullptr) attributes.insert(attributes.end(), {"serial", a.serial});
        attributes.push_back(nullptr);
        const char* properties[] = {"DEVTYPE", "usb_device", nullptr};
        gchar* usb = umockdev_testbed_add_devicev(testbed_, "usb", a.usbName.c_str(), nullptr,
                                                  const_cast<gchar**>(attributes.data()),
                                                  const_cast<gchar**>(properties));
        const std::string interfaceName = a.usbName + ":1.0";
        const char* interfaceAttributes[] = {"bInterfaceNumber", "00", nullptr};
        const char* interfaceProperties[] = {"DEVTYPE", "usb_interface", nullptr};
        gchar* interface = umockdev_testbed_add_devicev(
            testbed_, "usb", interfaceName.c_str(), usb, const_cast<gchar**>(interfaceAttributes),
            const_cast<gchar**>(interfaceProperties));
        const std::string tty = AddTty(a.tty, interface);
        g_free(interface);
        g_free(usb);
        return tty;
    }

    // A tty with no USB device above it (a PC's UART such as ttyS0).
    std::string AddPlainTty(const std::string& name) { return AddTty(name, nullptr); }

    void Remove(const std::string& sysPath) { umockdev_testbed_remove_device(testbed_, sysPath.c_str()); }

    // The test's end of the pseudo-terminal behind `node` ("/dev/ttyUSB0"),
    // or -1. Owned by the testbed.
    int DeviceSide(const std::string& node) { return umockdev_testbed_get_dev_fd(testbed_, node.c_str()); }

private:
    std::string AddTty(const std::string& name, const char* parent)
    {
        const std::string node = "/dev/" + name;
        // Each node its own device number, as the kernel gives them.
        const std::string number = "188:" + std::to_string(nextMinor_++);
        const char* attributes[] = {"dev", number.c_str(), nullptr};
        const char* properties[] = {"DEVNAME", node.c_str(), nullptr};
        gchar* path = umockdev_testbed_add_devicev(testbed_, "tty", name.c_str(), parent,
                                                   const_cast<gchar**>(attributes),
                                                   const_cast<gchar**>(properties));
        std::string result = path != nullptr ? path : "";
        g_free(path);
        return result;
    }

    UMockdevTestbed* testbed_;
    int nextMinor_ = 0;
};
