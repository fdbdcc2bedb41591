#pragma once
// A TWebModel kept in memory: the station sets what changes, the web
// server's threads read it. Every operation takes one lock briefly and
// never waits on anything else.
//
// Slots are known by their place (one device at a time can sit in it).
// Attempts are known by their id: an attempt added again (its end, after
// its start) replaces the earlier one. At most MAX_KEPT_ATTEMPTS are kept,
// the oldest dropped first; the log keeps them all.

#include "web/web_model.h"

#include <cstddef>
#include <mutex>

class TWebMemoryModel : public TWebModel {
public:
    static constexpr std::size_t MAX_KEPT_ATTEMPTS = 10000;

    void SetStation(const TWebStation& station);
    // Adds the slot, or replaces the one at slot.place.
    void SetSlot(const TWebSlot& slot);
    void RemoveSlot(const std::string& place);
    void SetAttempt(const TWebAttempt& attempt);
    void SetSummary(const TWebSummary& summary);

    TWebStation Station() const override;
    std::vector<TWebSlot> Slots() const override;
    std::vector<TWebAttempt> Attempts(const TWebAttemptQuery& query) const override;
    TWebSummary Summary() const override;

private:
    mutable std::mutex mutex_;
    TWebStation station_;
    std::vector<TWebSlot> slots_;
    std::vector<TWebAttempt> attempts_;  // by id, oldest first
    TWebSummary summary_;
};
