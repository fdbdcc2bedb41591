#pragma once
// A run's stop, at the device link and the clock seam: once its token is
// requested the link refuses every call and the clock skips its pauses, so
// the sequence fails at its next request through its normal failure path
// (the failure recorded with its step and address, the trace written to its
// last byte) and nothing is cut off in the middle of a system call.

#include "app/programming_report.h"
#include "link/byte_link.h"
#include "platform/clock.h"
#include "run/stop_token.h"

#include <cstdint>

// A byte link in front of another one: it forwards everything until `stop`
// is requested, then refuses every call (-1) without touching the device,
// and notes once the stage the sequence was in (from StageStarted).
class TStopLink final : public TByteLink, public TProgrammingObserver {
public:
    TStopLink(TByteLink& inner, const TStopToken& stop) : inner_(inner), stop_(stop) {}

    int WriteByte(TComHandle port, std::uint8_t value) override;
    int ReadByte(TComHandle port, std::uint8_t* value) override;
    long WriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count) override;
    int DrainUntilQuiet(TComHandle port) override;
    void StageStarted(TProgrammingStage stage) override { stage_ = stage; }

    // Whether the link refused a call because of the stop, and the stage the
    // sequence was in at the first refusal.
    bool Refused() const { return refused_; }
    TProgrammingStage StoppedStage() const { return stoppedStage_; }
    // Enter-bootloader texts handed to the device link before the stop.
    int EnterTextsSent() const { return enterTexts_; }

private:
    bool Stop();

    TByteLink& inner_;
    const TStopToken& stop_;
    TProgrammingStage stage_ = TProgrammingStage::ENTER_BOOTLOADER;
    TProgrammingStage stoppedStage_ = TProgrammingStage::ENTER_BOOTLOADER;
    bool refused_ = false;
    int enterTexts_ = 0;
};

// A clock in front of another one whose sleeps are skipped once `stop` is
// requested, so the fixed pauses do not hold a stopped run. A sleep that
// has begun runs to its end (at most one 300 ms pause).
class TStopClock final : public TClock {
public:
    TStopClock(TClock& inner, const TStopToken& stop) : inner_(inner), stop_(stop) {}
    std::uint64_t NowMicros() override { return inner_.NowMicros(); }
    void SleepMicros(std::uint64_t micros) override;

private:
    TClock& inner_;
    const TStopToken& stop_;
};
