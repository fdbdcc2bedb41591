#pragma once
// The device link and the clock as one upgrade run uses them, built in one
// place for korvat-flash and the station's workers: the run's trace watcher,
// under the batching link, under the request watch that tells the observer
// of addresses and retries, under the stop link; the clock skips its pauses
// once a stop is requested. Installed (link, stage observer, clock) while
// the chain lives.
//
// The windows keep their own one-handler link (app/window_link.h): their
// sequence is split between the click's handler and Timer1's, so a chain
// that holds bytes must be gone before each handler returns.

#include "app/process_state.h"
#include "link/batch_link.h"
#include "platform/clock.h"
#include "run/run_observer.h"
#include "run/stop_link.h"
#include "run/stop_token.h"
#include "run/trace_link.h"

#include <cstdint>
#include <ostream>

// Watches the requests as the trace watcher recognises them and tells the
// observer of each one's address and of each one sent again.
class TRequestWatch final : public TByteLink {
public:
    TRequestWatch(TBatchLink& link, const TTraceLink& trace, TRunObserver& observer)
        : link_(link), trace_(trace), observer_(observer)
    {
    }
    int WriteByte(TComHandle port, std::uint8_t value) override;
    int ReadByte(TComHandle port, std::uint8_t* value) override;
    long WriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count) override;
    int DrainUntilQuiet(TComHandle port) override { return link_.DrainUntilQuiet(port); }

private:
    void Watch(bool mayRetry);

    TBatchLink& link_;
    const TTraceLink& trace_;
    TRunObserver& observer_;
    std::uint64_t frames_ = 0;
};

// Tells the stop link, then the observer, of each stage.
class TStageRelay final : public TProgrammingObserver {
public:
    TStageRelay(TStopLink& link, TRunObserver& observer) : link_(link), observer_(observer) {}
    void StageStarted(TProgrammingStage stage) override
    {
        link_.StageStarted(stage);
        observer_.StageStarted(stage);
    }

private:
    TStopLink& link_;
    TRunObserver& observer_;
};

struct TRunLinks {
    // `trace`, when not null, receives the run's trace (run/trace_link.h).
    // `batchWrites`: a serial port takes a frame in one write, one system
    // call a frame instead of one a byte, the same bytes on the wire. All
    // four must outlive the chain; `hooks` holds what is installed.
    TRunLinks(std::ostream* trace, bool batchWrites, const TStopToken& stop,
              TRunObserver& observer, TScopedHooks& hooks);
    TRunLinks(const TRunLinks&) = delete;
    TRunLinks& operator=(const TRunLinks&) = delete;

    TTraceLink trace;
    TBatchLink batch;
    TRequestWatch requests;
    TStopLink link;
    TStageRelay stages;
    TStopClock clock;
    TScopedClock scopedClock;
};
