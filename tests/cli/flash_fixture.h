#pragma once
// Runs korvat-flash's commands in this process against the simulated D2XX
// library (found on LD_LIBRARY_PATH, set by CTest) on the virtual clock,
// which drives both the host and the simulated line. The core's
// process-wide state is reset around every test, so the tests also pass run
// one after another in one process.

#include "cli/flash_main.h"
#include "cli/flash_options.h"
#include "device/korvat_device.h"
#include "platform/clock.h"
#include "sim_d2xx_control.h"
#include "support/fresh_process.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

struct TFlashRun {
    int status = -1;
    std::string out;
    std::string err;
};

class FlashOnSimulatedUsb : public FreshProcessTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ksim::d2xx::SimD2xxAvailable()) << "LD_LIBRARY_PATH must hold the simulated library";
        ksim::d2xx::SimReset();
        ksim::d2xx::SimSetTimeSource(&VirtualClockNow, &clock);
    }
    void TearDown() override
    {
        ResetProcessState();  // closes the device while the model still has it
        ksim::d2xx::SimSetTimeSource(nullptr, nullptr);
    }

    TFlashRun Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "korvat-flash");
        std::vector<const char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(arg.c_str());
        }
        TFlashRun run;
        std::ostringstream out;
        std::ostringstream err;
        TFlashOptions options;
        run.status = ParseFlashOptions(static_cast<int>(argv.size()), argv.data(), &options, out,
                                       err);
        if (run.status < 0) {
            TFlashIo io{out, err, false};
            run.status = RunFlashCommand(options, io, "");
        }
        run.out = out.str();
        run.err = err.str();
        return run;
    }

    ksim::KorvatDevice& Device(std::uint32_t index = 0)
    {
        ksim::KorvatDevice* device = ksim::d2xx::SimDevice(index);
        if (device == nullptr) {
            ADD_FAILURE() << "no simulated device " << index;
            static ksim::KorvatDevice none;
            return none;
        }
        return *device;
    }

    TVirtualClock clock;
    TScopedClock scoped{clock};
};
