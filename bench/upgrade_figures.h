#pragma once
// What the upgrade benchmarks share: a virtual clock that counts its sleeps,
// and one full upgrade with its link time beside
//  - the floor: the wire time of every byte sent and received (10 bits a
//    byte), the device's service times and the 3 s of the enter-bootloader
//    phase;
//  - the original waits: 10 x 300 ms, 120 x 100 ms and 150 ms per refill.

#include "app/process_state.h"
#include "app/programming_sequence.h"
#include "app/upgrade_runner.h"
#include "app/window_operations.h"
#include "run/trace_link.h"
#include "link/batch_link.h"
#include "device/korvat_device.h"
#include "link/usb_link.h"
#include "platform/clock.h"
#include "protocol/bootloader_commands.h"

#include <cstdio>
#include <map>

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

struct TFigures {
    bool success = false;
    double seconds = 0;
    double floor = 0;
    double originalWaits = 0;
};

inline TFigures Upgrade(TCountingClock& clock, bool fast, const ksim::DeviceConfig& config)
{
    SetFastLink(fast);
    TWindowState window;
    TTraceLink trace;
    TBatchLink link(&trace);
    TUpgradeResult result;
    {
        TScopedHooks hooks;
        hooks.InstallWindow(&window);
        hooks.InstallLink(&link);
        clock.sleeps.clear();
        result = RunUpgrade();
    }
    const std::uint64_t elapsed = result.elapsedMicros;

    const TLinkCounts& counts = trace.Counts();
    const double byteSeconds = 10.0 / config.baud;
    const std::uint64_t writes =
        counts.framesByCommand[CMD_WRITE_PROGRAM] + counts.framesByCommand[CMD_WRITE_EEPROM];
    TFigures figures;
    figures.success = result.succeeded;
    figures.seconds = static_cast<double>(elapsed) / 1e6;
    figures.floor = static_cast<double>(counts.bytesSent + counts.bytesReceived) * byteSeconds +
                    static_cast<double>(counts.framesByCommand[CMD_ERASE_PROGRAM]) *
                        static_cast<double>(config.eraseServiceMicros) / 1e6 +
                    static_cast<double>(writes) *
                        static_cast<double>(config.writeServiceMicros) / 1e6 +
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

