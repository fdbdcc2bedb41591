// What one search for the device through udev costs, since detection
// searches again on every 1 s tick:
//  - on this machine: its own sysfs and udev database, whatever it has;
//  - on a desktop-like layout faked by umockdev: 64 PC UART ttys, 12 other
//    USB devices, 3 FTDI adapters (the target among them) with their ttys.
//    umockdev's preload library translates every path and file access the
//    search makes (some 500 a search), so this figure is an upper bound.
// Prints the median and slowest of 200 searches each. Targets: the median
// within 1% of the tick (10 ms) on the machine, within 10% (100 ms) on the
// faked layout. Exits non-zero when a target is missed or udev cannot be
// asked. Starts itself again with umockdev's preload library.

#include "platform/serial_device_finder.h"

#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int RUNS = 200;
constexpr double MACHINE_TARGET_MS = 10.0;
constexpr double FAKED_TARGET_MS = 100.0;

// Runs RUNS searches; prints and checks the figures.
bool Measure(const char* what, double targetMs)
{
    std::vector<double> ms;
    std::vector<TSerialDeviceInfo> devices;
    for (int i = 0; i < RUNS; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!FindKorvatSerialDevices(&devices)) {
            std::fprintf(stderr, "%s: udev cannot be asked\n", what);
            return false;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                         .count());
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const bool met = median <= targetMs;
    std::printf("%-28s targets found %zu, median %.3f ms, slowest %.3f ms (target %.0f ms): %s\n",
                what, devices.size(), median, ms.back(), targetMs, met ? "met" : "MISSED");
    return met;
}

std::string Line(const std::string& text) { return text + "\n"; }

// One device description in umockdev's record format.
std::string UsbDevice(const std::string& name, const char* vendor, const char* product,
                      const char* description)
{
    return Line("P: /devices/" + name) + Line("E: SUBSYSTEM=usb") + Line("E: DEVTYPE=usb_device") +
           Line(std::string("A: idVendor=") + vendor) + Line(std::string("A: idProduct=") + product) +
           Line(std::string("A: product=") + description) + Line("A: serial=S" + name) + "\n" +
           Line("P: /devices/" + name + "/" + name + ":1.0") + Line("E: SUBSYSTEM=usb") +
           Line("E: DEVTYPE=usb_interface") + "\n";
}

std::string Tty(const std::string& path, const std::string& name, int minor)
{
    return Line("P: /devices/" + path + name) + Line("N: " + name) + Line("E: SUBSYSTEM=tty") +
           Line("E: DEVNAME=/dev/" + name) + Line("A: dev=188:" + std::to_string(minor)) + "\n";
}

}  // namespace

int main(int, char** argv)
{
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::string(preload).find("libumockdev-preload") == std::string::npos) {
        setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
        execv("/proc/self/exe", argv);
        std::perror("cannot start again with umockdev's preload library");
        return 1;
    }
    std::printf("one search for the device, %d runs each; the detection tick is 1000 ms\n", RUNS);
    bool met = Measure("this machine:", MACHINE_TARGET_MS);

    UMockdevTestbed* bed = umockdev_testbed_new();
    std::string layout;
    int minor = 0;
    for (int i = 0; i < 64; ++i) layout += Tty("", "ttyS" + std::to_string(i), minor++);
    for (int i = 0; i < 12; ++i) layout += UsbDevice("2-" + std::to_string(i + 1), "046d", "c52b", "Receiver");
    const char* ftdi[] = {"Nembra", "FT232R USB UART", "FT231X USB UART"};
    for (int i = 0; i < 3; ++i) {
        const std::string name = "1-" + std::to_string(i + 1);
        layout += UsbDevice(name, "0403", "6001", ftdi[i]);
        layout += Tty(name + "/" + name + ":1.0/", "ttyUSB" + std::to_string(i), minor++);
    }
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(bed, layout.c_str(), &error)) {
        std::fprintf(stderr, "umockdev: %s\n", error->message);
        return 1;
    }
    met = Measure("desktop layout (umockdev):", FAKED_TARGET_MS) && met;
    g_object_unref(bed);
    return met ? 0 : 1;
}
