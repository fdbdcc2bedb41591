// The search through libudev: FTDI's USB devices, the ttys below each, and
// the USB device's sysfs attributes, all as libudev reports them.
#include "platform/serial_device_finder.h"

#include <libudev.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct TUdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T> using TUdevPtr = std::unique_ptr<T, TUdevDeleter>;

std::string Attribute(udev_device* device, const char* name)
{
    const char* value = udev_device_get_sysattr_value(device, name);
    return value != nullptr ? value : "";
}

// idVendor and idProduct are four hexadecimal digits; anything else (a
// missing or damaged attribute) reads as -1 and matches no vendor.
long HexId(const std::string& text)
{
    if (text.empty() || text.size() > 4) return -1;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 16);
    return (end != nullptr && *end == '\0') ? value : -1;
}

}  // namespace

// From the FTDI USB devices down to their ttys, not from every tty up: a
// desktop has dozens of ttys (consoles, PC UARTs) and few USB devices, and
// the sysattr match reads one small file a USB device.
bool ListFtdiSerialDevices(std::vector<TSerialDeviceInfo>* devices)
{
    devices->clear();
    TUdevPtr<udev> context(udev_new());
    if (!context) return false;
    TUdevPtr<udev_enumerate> usbDevices(udev_enumerate_new(context.get()));
    if (!usbDevices || udev_enumerate_add_match_subsystem(usbDevices.get(), "usb") < 0 ||
        udev_enumerate_add_match_sysattr(usbDevices.get(), "idVendor", "0403") < 0 ||
        udev_enumerate_scan_devices(usbDevices.get()) < 0) {
        return false;
    }
    udev_list_entry* usbEntry = nullptr;
    udev_list_entry_foreach(usbEntry, udev_enumerate_get_list_entry(usbDevices.get()))
    {
        TUdevPtr<udev_device> usb(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(usbEntry)));
        if (!usb) continue;  // unplugged between the scan and now
        const char* type = udev_device_get_devtype(usb.get());
        if (type == nullptr || std::string(type) != "usb_device") continue;
        const long vendor = HexId(Attribute(usb.get(), "idVendor"));
        if (vendor != FTDI_VENDOR_ID) continue;
        const long product = HexId(Attribute(usb.get(), "idProduct"));

        TUdevPtr<udev_enumerate> ttys(udev_enumerate_new(context.get()));
        if (!ttys || udev_enumerate_add_match_parent(ttys.get(), usb.get()) < 0 ||
            udev_enumerate_add_match_subsystem(ttys.get(), "tty") < 0 ||
            udev_enumerate_scan_devices(ttys.get()) < 0) {
            continue;
        }
        udev_list_entry* ttyEntry = nullptr;
        udev_list_entry_foreach(ttyEntry, udev_enumerate_get_list_entry(ttys.get()))
        {
            TUdevPtr<udev_device> tty(
                udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(ttyEntry)));
            if (!tty) continue;
            const char* node = udev_device_get_devnode(tty.get());
            if (node == nullptr) continue;
            TSerialDeviceInfo info;
            info.deviceNode = node;
            info.description = Attribute(usb.get(), "product");
            info.serialNumber = Attribute(usb.get(), "serial");
            info.vendorId = static_cast<std::uint16_t>(vendor);
            info.productId = product < 0 ? 0 : static_cast<std::uint16_t>(product);
            info.sysPath = udev_device_get_syspath(tty.get());
            devices->push_back(std::move(info));
        }
    }
    return true;
}

bool SerialDeviceSearchAvailable() { return true; }
