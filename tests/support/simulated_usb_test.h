#pragma once
// A test against the simulated D2XX library (found on LD_LIBRARY_PATH, set by
// CTest) on the virtual clock, which drives both the host and the simulated
// line. The core's process-wide state is reset around every test, so the
// tests also pass run one after another in one process. The executable links
// korvat_sim_d2xx_control and korvat_sim_device.

#include "device/korvat_device.h"
#include "platform/clock.h"
#include "sim_d2xx_control.h"
#include "support/fresh_process.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

class SimulatedUsbTest : public FreshProcessTest {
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

    // Starts the simulated library again from the scenario `text` (the
    // file format of sim/d2xx/scenario.h), with the process state reset and
    // the virtual clock kept. Returns whether the scenario loaded.
    bool LoadScenario(const std::string& text)
    {
        if (!scenarioFolder_) {
            scenarioFolder_.emplace();
        }
        const std::string path = (scenarioFolder_->Path() / "scenario.txt").string();
        std::ofstream(path) << text;
        ResetProcessState();
        const bool loaded = ksim::d2xx::SimLoadScenario(path);
        ksim::d2xx::SimSetTimeSource(&VirtualClockNow, &clock);
        return loaded;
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

private:
    std::optional<TTempDir> scenarioFolder_;  // made by the first LoadScenario
};
