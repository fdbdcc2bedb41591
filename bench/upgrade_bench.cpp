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

#include "app/process_state.h"
#include "app/programming_sequence.h"
#include "app/upgrade_runner.h"
#include "app/usb_detection.h"
#include "app/window_operations.h"
#include "cli/trace_link.h"
#include "device/korvat_device.h"
#include "image/embedded_image.h"
#include "link/ftdi.h"
#include "link/usb_link.h"
#include "platform/clock.h"
#include "protocol/bootloader_commands.h"
#include "sim_d2xx_control.h"

#include <cstdio>
#include <map>

namespace {

// The virtual clock, with every sleep counted by its length.
class TCountingClock final : public TClock {
public:
    std::uint64_t NowMicros() override { return inner_.NowMicros(); }
    void SleepMicros(std::uint64_t micros) override
    {
        ++sleeps[micros];
        inner_.SleepMicros(micros);
    }
    std::map<std::uint64_t, std::uint64_t> sleeps;

private:
    TVirtualClock inner_;
};

std::uint64_t Now(void* context)
{
    return static_cast<TClock*>(context)->NowMicros();
}

struct TFigures {
    bool success = false;
    double seconds = 0;
    double floor = 0;
    double originalWaits = 0;
};

TFigures Upgrade(TCountingClock& clock, bool fast, const ksim::KorvatDevice& device)
{
    SetFastLink(fast);
    TWindowState window;
    TTraceLink link;
    TUpgradeResult result;
    {
        TScopedHooks hooks;
        hooks.InstallWindow(&window);
        hooks.InstallLink(&link);
        clock.sleeps.clear();
        result = RunUpgrade();
    }
    const std::uint64_t elapsed = result.elapsedMicros;

    const TLinkCounts& counts = link.Counts();
    const double byteSeconds = 10.0 / device.Config().baud;
    const std::uint64_t writes =
        counts.framesByCommand[CMD_WRITE_PROGRAM] + counts.framesByCommand[CMD_WRITE_EEPROM];
    TFigures figures;
    figures.success = result.succeeded;
    figures.seconds = static_cast<double>(elapsed) / 1e6;
    figures.floor = static_cast<double>(counts.bytesSent + counts.bytesReceived) * byteSeconds +
                    static_cast<double>(counts.framesByCommand[CMD_ERASE_PROGRAM]) *
                        static_cast<double>(device.Config().eraseServiceMicros) / 1e6 +
                    static_cast<double>(writes) *
                        static_cast<double>(device.Config().writeServiceMicros) / 1e6 +
                    ENTER_SENDS * ENTER_PAUSE_MS / 1000.0;
    const std::uint64_t refills = clock.sleeps[std::uint64_t{USB_REFILL_WAIT_MS} * 1000];
    figures.originalWaits = ENTER_SENDS * ENTER_PAUSE_MS / 1000.0 +
                            ERASE_BLOCKS * ERASE_PAUSE_MS / 1000.0 +
                            static_cast<double>(refills) * USB_REFILL_WAIT_MS / 1000.0;
    std::printf("  bytes sent %llu, received %llu; %llu erases, %llu writes; %llu refills of "
                "150 ms\n",
                static_cast<unsigned long long>(counts.bytesSent),
                static_cast<unsigned long long>(counts.bytesReceived),
                static_cast<unsigned long long>(counts.framesByCommand[CMD_ERASE_PROGRAM]),
                static_cast<unsigned long long>(writes),
                static_cast<unsigned long long>(refills));
    return figures;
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
    const TFigures original = Upgrade(clock, false, *device);
    std::printf("fast link:\n");
    const TFigures fast = Upgrade(clock, true, *device);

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
