#pragma once
// A fixture over the simulated D2XX library: a fresh model (one "Nembra"),
// a fresh link state, the fake window, and one virtual clock driving both
// the host and the simulated device.

#include <gtest/gtest.h>

#include "app/window_operations.h"
#include "link_test_support.h"
#include "sim_d2xx_control.h"

class SimD2xxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ksim::d2xx::SimD2xxAvailable()) << "LD_LIBRARY_PATH lacks the simulated library";
        ResetLinkState();
        ksim::d2xx::SimReset();
        ksim::d2xx::SimSetTimeSource(&VirtualClockNow, &clock_);
        previousWindow_ = WindowOps;
        WindowOps = &window_;
    }
    void TearDown() override
    {
        ResetLinkState();
        ksim::d2xx::SimReset();
        WindowOps = previousWindow_;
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

    TVirtualClock clock_{1'000'000};
    TScopedClock scoped_{clock_};
    TWindowState window_;
    TWindowOperations* previousWindow_ = nullptr;
    std::uint64_t sleepsBefore_ = 0;
};
