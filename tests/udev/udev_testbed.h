#pragma once
// A umockdev testbed for the udev tests: a fake sysfs and udev database that
// libudev reads through umockdev's preload library, with USB serial adapters
// laid out as the kernel lays them out (USB device, its interface, the tty
// below), and their device nodes served by pseudo-terminals.

#include <gtest/gtest.h>
#include <umockdev.h>
#include <unistd.h>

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
        gchar* interface = AddUsbInterface(a);
        const std::string tty = AddTty(a.tty, interface);
        g_free(interface);
        return tty;
    }

    // Adds the adapter as ftdi_sio lays it out: below the USB interface the
    // usb-serial port, which carries the driver's attributes (latency_timer
    // with `latencyTimer`, none when null), and the tty class device below
    // it in tty/, its `device` link pointing at the port. Returns the port's
    // sysfs path.
    std::string AddFtdiSio(const TUsbSerialAdapter& a, const char* latencyTimer)
    {
        gchar* interface = AddUsbInterface(a);
        std::vector<const char*> attributes;
        if (latencyTimer != nullptr) attributes = {"latency_timer", latencyTimer};
        attributes.push_back(nullptr);
        const char* properties[] = {nullptr};
        gchar* port = umockdev_testbed_add_devicev(testbed_, "usb-serial", a.tty.c_str(), interface,
                                                   const_cast<gchar**>(attributes.data()),
                                                   const_cast<gchar**>(properties));
        const std::string portPath = port;
        const std::string tty = AddTty(a.tty, (portPath + "/tty").c_str());
        // The kernel's link from a class device to the device it belongs to.
        const std::string link = Root() + tty + "/device";
        if (symlink(("../../../" + a.tty).c_str(), link.c_str()) != 0) {
            ADD_FAILURE() << "cannot link " << link;
        }
        g_free(port);
        g_free(interface);
        return portPath;
    }

    // Sets sysfs attribute `name` of the device at `sysPath`.
    void SetAttribute(const std::string& sysPath, const char* name, const char* value)
    {
        umockdev_testbed_set_attribute(testbed_, sysPath.c_str(), name, value);
    }

    // Sysfs attribute `name` of the device at `sysPath` as it stands in the
    // fake sysfs ("" when there is none).
    std::string Attribute(const std::string& sysPath, const char* name)
    {
        std::FILE* file = std::fopen((Root() + sysPath + "/" + name).c_str(), "r");
        if (file == nullptr) return "";
        char text[64] = {};
        const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        return std::string(text, n);
    }

    // Adds the adapter with its tty's node pointing at `terminal`, an existing
    // terminal such as korvat-devsim's /dev/pts/N, instead of umockdev's own
    // pseudo-terminal. Returns the tty's sysfs path.
    std::string AddServedBy(const TUsbSerialAdapter& a, const std::string& terminal)
    {
        servedBy_ = terminal;
        const std::string path = Add(a);
        servedBy_.clear();
        return path;
    }

    // A tty with no USB device above it (a PC's UART such as ttyS0).
    std::string AddPlainTty(const std::string& name) { return AddTty(name, nullptr); }

    // Unplugs the adapter whose tty is at `ttySysPath`, as the kernel does:
    // the tty and its node first, then the USB device and its interface.
    // (umockdev removes the node only of the device it is asked to remove.)
    void Unplug(const std::string& ttySysPath)
    {
        umockdev_testbed_remove_device(testbed_, ttySysPath.c_str());
        const std::string interface = ttySysPath.substr(0, ttySysPath.rfind('/'));
        umockdev_testbed_remove_device(testbed_, interface.substr(0, interface.rfind('/')).c_str());
    }

    // The test's end of the pseudo-terminal behind `node` ("/dev/ttyUSB0"),
    // or -1. Owned by the testbed.
    int DeviceSide(const std::string& node) { return umockdev_testbed_get_dev_fd(testbed_, node.c_str()); }

    // The testbed's root folder (its fake /sys and /dev).
    std::string Root()
    {
        gchar* root = umockdev_testbed_get_root_dir(testbed_);
        const std::string path = root;
        g_free(root);
        return path;
    }

private:
    // The USB device and its interface 0; returns the interface's sysfs path
    // (g_free it).
    gchar* AddUsbInterface(const TUsbSerialAdapter& a)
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
        g_free(usb);
        return interface;
    }

    // Through a device description rather than add_device: only a described
    // node ("N:") gets a file in the fake /dev, and for a tty that file is a
    // pseudo-terminal whose other side DeviceSide returns.
    std::string AddTty(const std::string& name, const char* parent)
    {
        const std::string sysPrefix = "/sys";
        std::string path = (parent != nullptr ? std::string(parent) : "/sys/devices") + "/" + name;
        // Each node its own device number, as the kernel gives them.
        const std::string description = "P: " + path.substr(sysPrefix.size()) + "\n" +
                                        "N: " + name + "\n" +
                                        "E: SUBSYSTEM=tty\n" +
                                        "E: DEVNAME=/dev/" + name + "\n" +
                                        "A: dev=188:" + std::to_string(nextMinor_++) + "\n";
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(testbed_, description.c_str(), &error)) {
            ADD_FAILURE() << "umockdev: " << (error != nullptr ? error->message : "?");
            if (error != nullptr) g_error_free(error);
            return "";
        }
        if (!servedBy_.empty()) {
            // The node in the fake /dev is a symbolic link to umockdev's
            // pseudo-terminal; pointed elsewhere, opening it opens that.
            gchar* root = umockdev_testbed_get_root_dir(testbed_);
            const std::string node = std::string(root) + "/dev/" + name;
            g_free(root);
            if (unlink(node.c_str()) != 0 || symlink(servedBy_.c_str(), node.c_str()) != 0) {
                ADD_FAILURE() << "cannot point " << node << " at " << servedBy_;
            }
        }
        return path;
    }

    UMockdevTestbed* testbed_;
    int nextMinor_ = 0;
    std::string servedBy_;
};
