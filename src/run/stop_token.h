#pragma once
// A request to stop a run, made from outside it: a front end's signal
// handler, a station's stop, a window being closed. The run looks at it
// between requests and at every pause, and ends through its normal failure
// path, so nothing below the front end needs to know where the request came
// from.

#include <atomic>

class TStopToken {
public:
    // Notes `reason` (nonzero; for a signal, its POSIX number) unless a
    // request is noted already: the first reason wins. Async-signal-safe.
    void Request(int reason) noexcept
    {
        int none = 0;
        reason_.compare_exchange_strong(none, reason);
    }
    // Forgets any request (a new run).
    void Clear() noexcept { reason_.store(0); }
    bool Requested() const noexcept { return reason_.load() != 0; }
    // The first reason given; 0 while none was.
    int Reason() const noexcept { return reason_.load(); }

private:
    static_assert(std::atomic<int>::is_always_lock_free, "a signal handler sets it");
    std::atomic<int> reason_{0};
};
