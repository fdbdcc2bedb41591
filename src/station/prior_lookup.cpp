// The station's questions about prior upgrades (station/prior_lookup.h): a
// cache in front of a thread that asks the central record.

#include "station/prior_lookup.h"

#include "platform/host_info.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

TClock::duration Seconds(double seconds)
{
    return std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(seconds));
}

// As many serials as one statement asks about: a scan's worth and more.
constexpr std::size_t SERIALS_A_QUESTION = 256;

}  // namespace

struct TCentralPriorLookup::TState {
    TPriorLookupSettings settings;
    TCentralLog central;  // the thread's alone once it runs
    std::thread thread;
    std::atomic<std::int64_t> rowsRead{0};

    struct TEntry {
        std::optional<TPriorUpgrade> answer;
        bool answered = false;
        bool queued = false;
        TClock::time_point answeredAt;
        TClock::time_point askedAt;
        std::string askedUtc;  // the log time the question counts up to
    };

    // Shared with the callers, under `mutex`.
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::map<std::string, TEntry> cache;  // by serial number
    std::vector<std::string> queue;       // serials whose question waits
    TClock::time_point retryAfter;        // while the server is away, none before

    void Run();
    // Makes room for one more serial: the one asked longest ago goes, unless
    // its question is under way.
    void MakeRoom();
};

void TCentralPriorLookup::TState::MakeRoom()
{
    if (cache.size() < PRIOR_CACHE_SERIALS) {
        return;
    }
    auto oldest = cache.end();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (!it->second.queued && (oldest == cache.end() || it->second.askedAt < oldest->second.askedAt)) {
            oldest = it;
        }
    }
    if (oldest != cache.end()) {
        cache.erase(oldest);
    }
}

void TCentralPriorLookup::TState::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping) {
            return;
        }
        const std::size_t count = std::min(queue.size(), SERIALS_A_QUESTION);
        const std::vector<std::string> serials(queue.begin(), queue.begin() + count);
        queue.erase(queue.begin(), queue.begin() + count);
        // The earliest question's time bounds them all: an attempt that
        // began after it asked never counts as its own prior.
        std::string before;
        for (const std::string& serial : serials) {
            const std::string& asked = cache[serial].askedUtc;
            before = before.empty() ? asked : std::min(before, asked);
        }
        lock.unlock();
        const TResult<std::vector<TCentralAttempt>> found =
            central.LatestSuccesses(serials, settings.imageSha256, before);
        lock.lock();
        const TClock::time_point now = TClock::now();
        for (const std::string& serial : serials) {
            TEntry& entry = cache[serial];
            entry.queued = false;
            if (found) {
                entry.answered = true;
                entry.answeredAt = now;
                entry.answer.reset();
            }
        }
        if (!found) {
            retryAfter = now + Seconds(settings.retrySeconds);
            changed.wait_until(lock, retryAfter, [this] { return stopping; });
            continue;
        }
        rowsRead += static_cast<std::int64_t>(found.Value().size());
        for (const TCentralAttempt& row : found.Value()) {
            const auto entry = cache.find(row.record.serial);
            if (entry != cache.end()) {
                entry->second.answer =
                    TPriorUpgrade{row.stationName, row.record.host, row.record.endedUtc};
            }
        }
    }
}

TCentralPriorLookup::TCentralPriorLookup() : state_(std::make_unique<TState>()) {}

TCentralPriorLookup::~TCentralPriorLookup()
{
    Stop();
}

TDone TCentralPriorLookup::Start(const TPriorLookupSettings& settings)
{
    Stop();
    state_ = std::make_unique<TState>();
    TState& s = *state_;
    s.settings = settings;
    if (TDone read = s.central.Configure(settings.conninfo); !read) {
        return read;
    }
    s.thread = std::thread([&s] { s.Run(); });
    return {};
}

std::optional<TPriorUpgrade> TCentralPriorLookup::Ask(const std::string& serial)
{
    TState& s = *state_;
    if (!s.thread.joinable() || s.settings.imageSha256.empty()) {
        return std::nullopt;
    }
    const TClock::time_point now = TClock::now();
    const std::lock_guard<std::mutex> lock(s.mutex);
    auto found = s.cache.find(serial);
    if (found == s.cache.end()) {
        s.MakeRoom();
        found = s.cache.emplace(serial, TState::TEntry{}).first;
    }
    TState::TEntry& entry = found->second;
    const bool fresh =
        entry.answered && now - entry.answeredAt < Seconds(s.settings.refreshSeconds);
    if (!fresh && !entry.queued && !s.stopping && now >= s.retryAfter) {
        entry.queued = true;
        entry.askedAt = now;
        entry.askedUtc = UtcNow();
        s.queue.push_back(serial);
        s.changed.notify_one();
    }
    return entry.answer;
}

std::int64_t TCentralPriorLookup::RowsRead() const
{
    return state_->rowsRead.load();
}

void TCentralPriorLookup::Stop()
{
    TState& s = *state_;
    if (!s.thread.joinable()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        s.stopping = true;
        s.central.GiveUpAt(TClock::now());
    }
    s.changed.notify_all();
    s.thread.join();
}
