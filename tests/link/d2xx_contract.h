#pragma once
// What the program asks of an FTDI chip through the D2XX operations, written
// once and run against each stand-in for the chip: the simulated library
// (tests/link) and, under umockdev, the libftdi1 provider in front of the
// chip emulated at the usbfs level (tests/usb). Each test executable defines
// MakeD2xxBench for its stand-in. What only one stand-in can show (the
// simulated library's call record, its injected faults) stays in that
// stand-in's own tests.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/process_state.h"
#include "app/window_operations.h"
#include "platform/clock.h"
#include "support/fresh_process.h"
#include "support/virtual_clock.h"

class TD2xxBench {
public:
    struct TChip {
        std::string description = "Nembra";
        std::string serial = "KV000001";
        std::uint8_t pins = 0x00;  // what the chip reports reading its pins
    };
    virtual ~TD2xxBench() = default;
    // Plugs these chips in (once a test), in this order.
    virtual void Attach(const std::vector<TChip>& chips) = 0;
    // Whether a program has chip `i` open.
    virtual bool Opened(std::size_t i) = 0;
    virtual int Latency(std::size_t i) = 0;
    virtual int BitMode(std::size_t i) = 0;
    virtual int BitMask(std::size_t i) = 0;
    // Bytes that reach chip `i` from its UART now, for the host to read.
    virtual void SendToHost(std::size_t i, const std::vector<std::uint8_t>& bytes) = 0;
    // What the host wrote to chip `i`, in order.
    virtual std::vector<std::uint8_t> Written(std::size_t i) = 0;
};

// The stand-in of this test executable, its time on `clock`.
std::unique_ptr<TD2xxBench> MakeD2xxBench(TVirtualClock& clock);

class D2xxContract : public FreshProcessTest {
protected:
    D2xxContract() : scoped_(clock_) { hooks_.InstallWindow(&window_); }
    void SetUp() override { bench_ = MakeD2xxBench(clock_); }
    void TearDown() override
    {
        // The device is closed before its stand-in goes.
        ResetProcessState();
        bench_.reset();
    }

    TVirtualClock clock_{1'000'000};
    TScopedClock scoped_;
    TWindowState window_;
    std::unique_ptr<TD2xxBench> bench_;
};
