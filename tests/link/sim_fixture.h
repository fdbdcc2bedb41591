#pragma once
// A fixture over the simulated D2XX library: a fresh model (one "Nembra"),
// a fresh link state, the fake window, and one virtual clock driving both
// the host and the simulated device.

#include <gtest/gtest.h>

#include "app/usb_detection.h"
#include "app/window_operations.h"
#include "link_test_support.h"
#include "sim_d2xx_control.h"

class SimD2xxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ksim::d2xx::SimD2xxAvailable()) << "LD_LIBRARY_PATH lacks the simulated library";
        ksim::d2xx::SimReset();
        ksim::d2xx::SimSetTimeSource(&VirtualClockNow, &clock_);
        hooks_.InstallWindow(&window_);
    }
    void TearDown() override
    {
        ResetProcessState();
        ksim::d2xx::SimReset();
        ksim::d2xx::SimSetTimeSource(nullptr, nullptr);
    }

    // Ftdi created and the device found, opened and configured; the call
    // record and the clock's pause count start afresh after it.
    void Connect()
    {
        EnsureFtdi();
        ASSERT_EQ(ConnectUsbDevice(Ftdi), 0);
        ksim::d2xx::SimClearCalls();
        sleepsBefore_ = clock_.SleepCount();
    }
    std::uint64_t SleepsSinceConnect() const { return clock_.SleepCount() - sleepsBefore_; }

    TScopedHooks hooks_{TScopedHooks::FRESH};
    TVirtualClock clock_{1'000'000};
    TScopedClock scoped_{clock_};
    TWindowState window_;
    std::uint64_t sleepsBefore_ = 0;
};
