// The search through libudev: the tty subsystem, each tty's usb_device
// ancestor and that device's sysfs attributes, all as libudev reports them.
#include "platform/serial_device_finder.h"

#include <libudev.h>

#include <cstdlib>
#include <memory>

namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T> using UdevPtr = std::unique_ptr<T, UdevDeleter>;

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

bool ListFtdiSerialDevices(std::vector<TSerialDeviceInfo>* devices)
{
    devices->clear();
    UdevPtr<udev> context(udev_new());
    if (!context) return false;
    UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumeration.get()) < 0) {
        return false;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get()))
    {
        UdevPtr<udev_device> tty(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!tty) continue;  // gone between the scan and now
        const char* node = udev_device_get_devnode(tty.get());
        if (node == nullptr) continue;
        // Owned by `tty`: not unreferenced here.
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device");
        if (usb == nullptr) continue;
        const long vendor = HexId(Attribute(usb, "idVendor"));
        if (vendor != FTDI_VENDOR_ID) continue;
        const long product = HexId(Attribute(usb, "idProduct"));
        TSerialDeviceInfo info;
        info.DeviceNode = node;
        info.Description = Attribute(usb, "product");
        info.SerialNumber = Attribute(usb, "serial");
        info.VendorId = static_cast<std::uint16_t>(vendor);
        info.ProductId = product < 0 ? 0 : static_cast<std::uint16_t>(product);
        info.SysPath = udev_device_get_syspath(tty.get());
        devices->push_back(std::move(info));
    }
    return true;
}

bool SerialDeviceSearchAvailable() { return true; }
