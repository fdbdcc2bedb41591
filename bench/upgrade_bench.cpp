// A full upgrade of the embedded image against the simulated device at
// 9600 baud, on the virtual clock, through the real stack (the simulated
// D2XX library on LD_LIBRARY_PATH, CFTDI, the USB path): the link time in the
// original timing and on the fast link, beside
//  - the floor: the wire time of every byte sent and received (10 bits a
//    byte), the device's service times and the 3 s of the enter-bootloader
//    phase;
//  - the original waits: 10 x 300 ms, 120 x 100 ms and 150 ms per refill.
// Targets: fast within 1.25 x the floor; the original timing within 1% of
// its waits. Exits non-zero when a target is missed or an upgrade fails.

#include "app/usb_detection.h"
#include "device/korvat_device.h"
#include "image/embedded_image.h"
#include "link/ftdi.h"
#include "sim_d2xx_control.h"
#include "upgrade_figures.h"

#include <cstdio>

namespace {

std::uint64_t Now(void* context)
{
    return static_cast<TClock*>(context)->NowMicros();
}

}  // namespace

int main()
{
    if (!ksim::d2xx::SimD2xxAvailable()) {
        std::fprintf(stderr, "upgrade_bench: put the simulated libftd2xx.so on LD_LIBRARY_PATH\n");
        return 2;
    }
    TCountingClock clock;
    TScopedClock scoped(clock);
    ksim::d2xx::SimReset();
    ksim::d2xx::SimSetTimeSource(&Now, &clock);
    ksim::KorvatDevice* device = ksim::d2xx::SimDevice(0);
    if (device == nullptr || LoadEmbeddedImage(EmbeddedFirmwareLines()) != 0) {
        std::fprintf(stderr, "upgrade_bench: no simulated device or image\n");
        return 2;
    }
    DetectUsbDevice();
    if (!UsbDeviceConnected()) {
        std::fprintf(stderr, "upgrade_bench: the simulated device was not opened\n");
        return 2;
    }

    std::printf("Full upgrade of the embedded image, simulated device at %u baud, virtual "
                "clock\n",
                static_cast<unsigned>(device->Config().baud));
    std::printf("original timing:\n");
    const TFigures original = Upgrade(clock, false, device->Config());
    std::printf("fast link:\n");
    const TFigures fast = Upgrade(clock, true, device->Config());

    std::printf("\n%-18s %10s %10s %8s %14s %8s\n", "mode", "link s", "floor s", "x floor",
                "orig. waits s", "x waits");
    // Both rows beside the original run's waits: what the fast link saves.
    for (const auto& [name, f] : {std::pair{"original timing", original}, {"fast link", fast}}) {
        std::printf("%-18s %10.3f %10.3f %8.3f %14.3f %8.4f\n", name, f.seconds, f.floor,
                    f.seconds / f.floor, original.originalWaits,
                    f.seconds / original.originalWaits);
    }
    const bool fastOk = fast.success && fast.seconds <= 1.25 * fast.floor;
    const bool originalOk = original.success &&
                            original.seconds <= 1.01 * original.originalWaits &&
                            original.seconds >= 0.99 * original.originalWaits;
    std::printf("\ntargets: fast within 1.25 x floor: %s; original within 1%% of its waits: %s\n",
                fastOk ? "met" : "MISSED", originalOk ? "met" : "MISSED");
    return fastOk && originalOk ? 0 : 1;
}
