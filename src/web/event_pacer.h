#pragma once
// At most one event an interval for a change that comes in bursts: with 16
// devices a slot's progress changes some 60 times a second, and each change
// would send every follower the whole array of slots. The first change
// goes at once; those within the interval are held, and the latest state
// goes when the interval is up. A change that must be seen at once (a new
// phase, a result) is sent as it happens and starts the interval anew.
//
// Times are microseconds of the caller's clock (the station's clock seam).

#include <cstdint>

class TEventPacer {
public:
    explicit TEventPacer(std::uint64_t intervalMicros) : interval_(intervalMicros) {}

    // A change at `now`: true when it is to be sent now, false when it is
    // held for Due().
    bool Change(std::uint64_t now)
    {
        if (sent_ && now - last_ < interval_) {
            held_ = true;
            return false;
        }
        Sent(now);
        return true;
    }
    // True when a held change's time has come at `now`; it is then sent.
    bool Due(std::uint64_t now)
    {
        if (!held_ || now - last_ < interval_) {
            return false;
        }
        Sent(now);
        return true;
    }
    // An event went at `now` out of turn, carrying every change so far.
    void Sent(std::uint64_t now)
    {
        sent_ = true;
        held_ = false;
        last_ = now;
    }

private:
    std::uint64_t interval_;
    std::uint64_t last_ = 0;
    bool sent_ = false;
    bool held_ = false;
};
