#pragma once
// How long an upgrade of the image table takes, step by step, from what the
// sequence is known to do: the enter-bootloader pauses, the pause before
// each erase, the USB receive waits, and the wire time of every request and
// reply (10 bits a byte) with the device's service time. From it, the time
// left at any moment of a run, right from its first second. Toolkit-free;
// reads the clock only through the times it is given.

#include "app/programming_report.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The link as an upgrade will use it.
struct TLinkTiming {
    bool usb = true;            // USB through D2XX; false: a COM port
    bool fast = false;          // the fast link (link/fast_link.h)
    std::uint32_t baud = 9600;  // the line's rate, as the link sets it
};

// The link as it is set now (UseUsbLink, UseFastLink) at the 9600 baud both
// routes set.
TLinkTiming CurrentLinkTiming();

// Whether the line's rate shows in how long a run on `timing`'s link takes:
// not on USB in the original timing, where every reply waits out the whole
// refill wait whatever the rate.
bool RateShowsInPace(const TLinkTiming& timing);

// The line rate a version exchange that took `micros` (from its request's
// first byte to its reply read) on `timing`'s link shows: the standard rate,
// from timing.baud up to 115200, whose modelled exchange is nearest. A
// slower exchange (a retried request) gives timing.baud.
std::uint32_t LineRateOfVersionExchange(const TLinkTiming& timing, std::uint64_t micros);

// The device's service times the model assumes (the simulated device's).
inline constexpr std::uint64_t MODEL_ERASE_SERVICE_MICROS = 2000;
inline constexpr std::uint64_t MODEL_WRITE_SERVICE_MICROS = 1000;
inline constexpr std::uint64_t MODEL_OTHER_SERVICE_MICROS = 100;

class TUpgradeTimeModel {
public:
    // The model of a full upgrade of the image table as it is now.
    explicit TUpgradeTimeModel(const TLinkTiming& timing);

    const TLinkTiming& Timing() const { return timing_; }

    // Progress steps of the whole run (ErasePass, then one per run in each
    // of the two writing passes).
    int Steps() const { return static_cast<int>(stepAt_.size()); }
    // Model time from the click at which `stage` begins, at which step
    // `step` (1..Steps()) is taken, and at which the run ends.
    std::uint64_t StageStartMicros(TProgrammingStage stage) const;
    std::uint64_t StepMicros(int step) const;
    std::uint64_t TotalMicros() const { return end_; }
    // The erase and write requests the run sends (a step of the writing
    // passes whose run is not written sends none), and how many of them are
    // sent or on their way once `step` steps are taken. What a progress
    // display counts, so it moves with the work, not with the table's runs.
    int Requests() const { return requestsBy_.empty() ? 0 : requestsBy_.back(); }
    int RequestsBy(int step) const;

private:
    TLinkTiming timing_;
    std::array<std::uint64_t, 6> stageAt_{};
    std::vector<std::uint64_t> stepAt_;
    std::vector<int> requestsBy_;  // per step, like stepAt_
    std::uint64_t end_ = 0;
};

// The time left of a run in progress. Between two events (a stage begins, a
// step is taken) time moves at the model's pace, never past the next event.
// Where the line's rate shows in the run's pace (RateShowsInPace), the
// version exchange tells the rate the line really runs at, and the rest is
// told by a model at that rate; until then the time left is not known. Once
// 2 s of the run after the enter-bootloader phase are behind it, the rest is
// scaled by how the run's actual pace compared with the model's (a line
// faster than the version exchange can tell, a slower device), within 1/8 to
// 8 times.
class TTimeLeftEstimate {
public:
    // `model` (the link as set) must outlive the estimate.
    explicit TTimeLeftEstimate(const TUpgradeTimeModel& model) : assumed_(model), model_(&model) {}
    // model_ may point into the estimate itself (measured_).
    TTimeLeftEstimate(const TTimeLeftEstimate&) = delete;
    TTimeLeftEstimate& operator=(const TTimeLeftEstimate&) = delete;

    void Begin(std::uint64_t now);
    void StageStarted(TProgrammingStage stage, std::uint64_t now);
    void StepTaken(std::uint64_t now);
    // Whether the time left is known: false from Begin until the version
    // exchange has told the line's rate, where the rate shows in the pace.
    bool Known() const { return rateKnown_; }
    // Microseconds left at `now` (0 past the model's end), by the model at the
    // rate known so far.
    std::uint64_t RemainingMicros(std::uint64_t now) const;
    // The line rate the estimate goes by: the model's, or the one measured.
    std::uint32_t LineRate() const { return model_->Timing().baud; }

private:
    void Event(std::uint64_t modelAt, std::uint64_t now);
    // At the erase stage: the version exchange just ended; a model at the
    // rate it shows takes over.
    void LearnLineRate(std::uint64_t now);

    const TUpgradeTimeModel& assumed_;
    std::optional<TUpgradeTimeModel> measured_;  // at the rate the run showed
    const TUpgradeTimeModel* model_;             // assumed_, or measured_ once known
    bool rateKnown_ = true;
    std::uint64_t begin_ = 0;
    int steps_ = 0;
    std::uint64_t eventModel_ = 0;   // model time of the last event
    std::uint64_t eventActual_ = 0;  // when it happened (clock time)
    std::uint64_t scaleFromModel_ = 0;   // model time of the version stage
    std::uint64_t scaleFromActual_ = 0;  // and when it began
    bool scaleStarted_ = false;
};
