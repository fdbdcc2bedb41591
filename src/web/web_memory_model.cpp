/*
 * Holds the latest station, slots, attempts and summary behind one mutex. Setters overwrite under
 * the lock and getters return copies, so a reader can go on using its result after the lock is
 * gone while the station writes on. Two getter calls are two separate locks, so their results may
 * come from different moments.
 */
#include "web/web_memory_model.h"

#include "web/attempt_query.h"

#include <algorithm>

void TWebMemoryModel::SetStation(const TWebStation& station)
{
    std::lock_guard<std::mutex> lock(mutex_);
    station_ = station;
}

void TWebMemoryModel::SetSlot(const TWebSlot& slot)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Replacing in place keeps the order in which places were first seen; a place that was removed
    // and set again goes to the end.
    for (TWebSlot& each : slots_) {
        if (each.place == slot.place) {
            each = slot;
            return;
        }
    }
    slots_.push_back(slot);
}

void TWebMemoryModel::RemoveSlot(const std::string& place)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(slots_, [&place](const TWebSlot& slot) { return slot.place == place; });
}

void TWebMemoryModel::SetAttempt(const TWebAttempt& attempt)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The binary search relies on attempts_ being sorted by id, and inserting at its result keeps
    // it so. With ids 5, 7, 9, setting 7 replaces that entry and setting 8 inserts before 9.
    const auto at = std::lower_bound(
        attempts_.begin(), attempts_.end(), attempt.id,
        [](const TWebAttempt& each, std::int64_t id) { return each.id < id; });
    if (at != attempts_.end() && at->id == attempt.id) {
        *at = attempt;
        return;
    }
    attempts_.insert(at, attempt);
    // One call adds at most one attempt, so dropping one restores the limit. The lowest id goes,
    // even if it was just inserted.
    if (attempts_.size() > MAX_KEPT_ATTEMPTS) {
        attempts_.erase(attempts_.begin());
    }
}

void TWebMemoryModel::SetSummary(const TWebSummary& summary)
{
    std::lock_guard<std::mutex> lock(mutex_);
    summary_ = summary;
}

TWebStation TWebMemoryModel::Station() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return station_;
}

std::vector<TWebSlot> TWebMemoryModel::Slots() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_;
}

std::vector<TWebAttempt> TWebMemoryModel::Attempts(const TWebAttemptQuery& query) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // These pointers into attempts_ hold only while the lock does; just the attempts returned are
    // copied.
    std::vector<const TWebAttempt*> matches;
    for (const TWebAttempt& attempt : attempts_) {
        if (AttemptMatches(query, attempt)) {
            matches.push_back(&attempt);
        }
    }
    // Sorted before the limit is applied, since id order need not be start order. Equal start
    // times fall back to the higher id.
    std::stable_sort(matches.begin(), matches.end(), [](const TWebAttempt* a, const TWebAttempt* b) {
        return a->startedUtc != b->startedUtc ? a->startedUtc > b->startedUtc : a->id > b->id;
    });
    std::vector<TWebAttempt> newest;
    for (const TWebAttempt* attempt : matches) {
        // The size is cast to int so that a negative limit yields nothing; compared as unsigned it
        // would be huge.
        if (static_cast<int>(newest.size()) >= query.limit) {
            break;
        }
        newest.push_back(*attempt);
    }
    return newest;
}

TWebSummary TWebMemoryModel::Summary() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return summary_;
}
