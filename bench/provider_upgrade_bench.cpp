// A full upgrade of the embedded image through the libftdi1 provider, on the
// virtual clock: the provider loaded by name as FTDI's library would be,
// real libftdi1 and libusb, and the FTDI chip emulated at the usbfs level
// under umockdev (sim/usbchip) with the simulated device at 9600 baud behind
// it, the same device model as the D2XX route's benchmark. The link time in
// the original timing and on the fast link, beside the floor and the
// original waits (upgrade_figures.h). Targets: fast within 1.05 x the floor;
// the original timing within 1% of its waits. Also the real (wall) time the
// emulation took, which is umockdev's cost, not the device's.
// Runs itself again under umockdev's preload library with the provider's
// folder on the library path.

#include "app/usb_detection.h"
#include "image/embedded_image.h"
#include "link/ftdi.h"
#include "link/usb_connection.h"
#include "upgrade_figures.h"
#include "usbchip/usb_ftdi_chip.h"

#include <umockdev.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

int main(int, char** argv)
{
    if (Environment("LD_PRELOAD").find("libumockdev-preload") == std::string::npos) {
        const std::string preload = Environment("LD_PRELOAD");
        const std::string path = Environment("LD_LIBRARY_PATH");
        setenv("LD_PRELOAD", ("libumockdev-preload.so.0" + (preload.empty() ? "" : ":" + preload)).c_str(), 1);
        setenv("LD_LIBRARY_PATH", (KORVAT_PROVIDER_DIR + (path.empty() ? "" : ":" + path)).c_str(), 1);
        execv("/proc/self/exe", argv);
        std::perror("provider_upgrade_bench: cannot start again under umockdev");
        return 2;
    }
    TCountingClock clock;
    TScopedClock scoped(clock);
    UMockdevTestbed* testbed = umockdev_testbed_new();
    int status = 2;
    {
        ksim::usb::TUsbFtdiChip chip(testbed, ksim::usb::TChipSettings{},
                                     [&clock] { return clock.NowMicros(); }, true);
        if (LoadEmbeddedImage(EmbeddedFirmwareLines()) != 0) {
            std::fprintf(stderr, "provider_upgrade_bench: no image\n");
        } else {
            DetectUsbDevice();
            if (!UsbDeviceConnected() || UsbProviderName() == nullptr ||
                std::string(UsbProviderName()) != "libftdi1") {
                std::fprintf(stderr, "provider_upgrade_bench: the emulated chip was not opened "
                                     "through the libftdi1 provider\n");
            } else {
                const ksim::DeviceConfig config = chip.Device().Config();
                std::printf("Full upgrade of the embedded image through the libftdi1 provider, "
                            "emulated FTDI chip under umockdev, simulated device at %u baud, "
                            "virtual clock\n",
                            static_cast<unsigned>(config.baud));
                std::printf("original timing:\n");
                auto start = std::chrono::steady_clock::now();
                const TFigures original = Upgrade(clock, false, config);
                const double originalWall =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                std::printf("fast link:\n");
                start = std::chrono::steady_clock::now();
                const TFigures fast = Upgrade(clock, true, config);
                const double fastWall =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

                std::printf("\n%-18s %10s %10s %8s %14s %8s %12s\n", "mode", "link s", "floor s",
                            "x floor", "orig. waits s", "x waits", "emulation s");
                for (const auto& [name, f, wall] :
                     {std::tuple{"original timing", original, originalWall},
                      std::tuple{"fast link", fast, fastWall}}) {
                    std::printf("%-18s %10.3f %10.3f %8.3f %14.3f %8.4f %12.1f\n", name, f.seconds,
                                f.floor, f.seconds / f.floor, original.originalWaits,
                                f.seconds / original.originalWaits, wall);
                }
                const bool fastOk = fast.success && fast.seconds <= 1.05 * fast.floor;
                const bool originalOk = original.success &&
                                        original.seconds <= 1.01 * original.originalWaits &&
                                        original.seconds >= 0.99 * original.originalWaits;
                std::printf("\ntargets: fast within 1.05 x floor: %s; original within 1%% of its "
                            "waits: %s\n",
                            fastOk ? "met" : "MISSED", originalOk ? "met" : "MISSED");
                status = fastOk && originalOk ? 0 : 1;
            }
        }
        ResetProcessState();  // the device closed before the chip goes
    }
    g_object_unref(testbed);
    return status;
}
