// The central uploader (station/central_uploader.h): a thread that moves the
// journal's waiting rows to the central record.

#include "station/central_uploader.h"

#include "platform/host_info.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

TClock::duration Seconds(double seconds)
{
    return std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(seconds));
}

// "2 s", "0.5 s".
std::string SecondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

}  // namespace

struct TCentralUploader::TState {
    TCentralUploadSettings settings;
    // The thread's alone once it runs (a SQLite or libpq handle is never
    // used by two threads at once).
    TStationLog journal;
    TCentralLog central;
    bool schemaReady = false;
    std::thread thread;

    // Shared with the callers, under `mutex`.
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool woken = true;  // the first turn goes at once
    bool answered = false;  // the first turn has its answer, in firstAnswer
    TDone firstAnswer;
    bool stopping = false;
    TClock::time_point stopBy;
    TCentralUploadStatus status;
    std::set<std::string> releasesAsked;        // serial numbers not yet answered
    std::map<std::string, std::vector<std::string>> releases;  // answered, by serial

    void Run();
    // The login and the schema, before any upload.
    TDone Prepare();
    TDone Turn();
    TDone Upload();
    // Asks the central record each serial's releases that Releases() wants.
    TDone AnswerReleases();
    // Whether another batch may go: always, unless a stop's time is up.
    bool GoOn() const;
    void CountWaiting();
    void Failed(const TProblem& why);
    TCentralAttempt ToCentral(const TAttemptRecord& record) const;
};

bool TCentralUploader::TState::GoOn() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return !stopping || TClock::now() < stopBy;
}

void TCentralUploader::TState::CountWaiting()
{
    const std::int64_t waiting = journal.CountWaiting();
    if (waiting >= 0) {
        const std::lock_guard<std::mutex> lock(mutex);
        status.waiting = waiting;
    }
}

void TCentralUploader::TState::Failed(const TProblem& why)
{
    const std::lock_guard<std::mutex> lock(mutex);
    status.lastError = why.Text();
    if (static_cast<TCentralFault>(why.kind) == TCentralFault::UNREACHABLE) {
        status.connected = false;
    }
}

TCentralAttempt TCentralUploader::TState::ToCentral(const TAttemptRecord& record) const
{
    // A row of a log older than the station name goes under the name of
    // the station that uploads it.
    std::string name = record.stationName;
    if (name.empty()) {
        name = settings.stationName.empty() ? record.host : settings.stationName;
    }
    return {record, name};
}

TDone TCentralUploader::TState::Upload()
{
    // One pass over the journal by id. A batch the server refuses goes row
    // by row, so that one bad row holds up no other; it stays waiting and is
    // tried again next pass.
    std::int64_t after = 0;
    TDone refused;
    std::vector<TWaitingAttempt> rows;
    while (GoOn()) {
        if (!journal.Waiting(after, settings.batchRows, &rows)) {
            return CentralProblem(TCentralFault::REJECTED,
                                  "the station log " + settings.journalPath + " cannot be read",
                                  journal.LastError());
        }
        if (rows.empty()) {
            break;
        }
        after = rows.back().record.id;
        std::vector<TCentralAttempt> batch;
        for (const TWaitingAttempt& row : rows) {
            batch.push_back(ToCentral(row.record));
        }
        std::vector<std::pair<std::int64_t, std::int64_t>> stored;
        TDone sent = central.Upsert(batch);
        if (sent) {
            for (const TWaitingAttempt& row : rows) {
                stored.emplace_back(row.record.id, row.revision);
            }
        } else if (CentralFault(sent) == TCentralFault::REJECTED) {
            const auto refusedAll = [&sent] {
                return CentralFault(sent) == TCentralFault::REJECTED;
            };
            for (std::size_t i = 0; i < rows.size() && refusedAll(); ++i) {
                TDone one = central.Upsert({batch[i]});
                if (one) {
                    stored.emplace_back(rows[i].record.id, rows[i].revision);
                } else if (CentralFault(one) == TCentralFault::REJECTED) {
                    refused = one.Problem().Within("the attempt " +
                                                   std::to_string(rows[i].record.id) +
                                                   " of the station log stays waiting");
                } else {
                    sent = one;
                }
            }
        }
        if (!journal.Confirm(stored)) {
            // The server holds them; they go again, which changes nothing there.
            return CentralProblem(TCentralFault::REJECTED,
                                  "the station log " + settings.journalPath +
                                      " cannot note the upload",
                                  journal.LastError());
        }
        CountWaiting();
        if (!stored.empty()) {
            const std::lock_guard<std::mutex> lock(mutex);
            status.connected = true;
            status.lastConfirmedUtc = UtcNow();
        }
        if (!sent && CentralFault(sent) != TCentralFault::REJECTED) {
            return sent;
        }
    }
    return refused;
}

TDone TCentralUploader::TState::AnswerReleases()
{
    std::set<std::string> asked;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        asked = releasesAsked;
    }
    for (const std::string& serial : asked) {
        TResult<std::vector<std::string>> read = central.ReleasesWritten(serial);
        if (!read) {
            return read.Problem();
        }
        const std::lock_guard<std::mutex> lock(mutex);
        releasesAsked.erase(serial);
        releases[serial] = std::move(read.Value());
    }
    return {};
}

TDone TCentralUploader::TState::Prepare()
{
    if (!schemaReady) {
        TDone ready = central.EnsureSchema();
        if (ready) {
            ready = central.CheckStationPrivileges();
        }
        if (!ready) {
            return ready;
        }
        schemaReady = true;
    }
    return {};
}

TDone TCentralUploader::TState::Turn()
{
    if (TDone ready = Prepare(); !ready) {
        return ready;
    }
    // A device waits on this answer: before the upload.
    if (TDone answered = AnswerReleases(); !answered) {
        return answered;
    }
    return Upload();
}

void TCentralUploader::TState::Run()
{
    // The first answer, which Start() waits a little for.
    TDone first = Prepare();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        answered = true;
        firstAnswer = first;
        status.connected = static_cast<bool>(first);
        status.lastError = first ? "" : first.Problem().Text();
    }
    changed.notify_all();
    double backoff = 0.0;
    for (;;) {
        bool last = false;  // the turn a stop asked for
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (stopping && TClock::now() >= stopBy) {
                break;
            }
            last = stopping;
            woken = false;
        }
        const TDone turned = Turn();
        if (turned) {
            backoff = 0.0;
            const std::lock_guard<std::mutex> lock(mutex);
            status.connected = true;
            status.lastError.clear();
        } else {
            Failed(turned.Problem());
            // A row the server refuses waits for a person, not for the server:
            // no back-off for it.
            if (CentralFault(turned) != TCentralFault::REJECTED) {
                backoff = backoff <= 0.0 ? settings.firstBackoffSeconds
                                         : std::min(backoff * 2, settings.longestBackoffSeconds);
            }
        }
        CountWaiting();
        const bool healthy = backoff <= 0.0;
        const TClock::time_point next =
            TClock::now() + Seconds(healthy ? settings.refreshSeconds : backoff);
        if (last) {
            break;
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (stopping) {
            continue;  // one last turn, while the stop's time lasts
        }
        for (;;) {
            const bool asked =
                changed.wait_until(lock, next, [this] { return stopping || woken; });
            if (!asked || stopping || healthy) {
                break;
            }
            // Woken while the server is away: the count only, the back-off holds.
            woken = false;
            lock.unlock();
            CountWaiting();
            lock.lock();
        }
    }
}

TCentralUploader::TCentralUploader() : state_(std::make_unique<TState>()) {}

TCentralUploader::~TCentralUploader()
{
    Stop(0);
}

TDone TCentralUploader::Start(const TCentralUploadSettings& settings)
{
    if (state_->thread.joinable()) {
        return CentralProblem(TCentralFault::CONFIGURATION,
                              "the central upload has started already");
    }
    state_ = std::make_unique<TState>();
    TState& s = *state_;
    s.settings = settings;
    s.settings.batchRows = std::max(1, settings.batchRows);
    std::string why;
    if (!s.journal.Open(settings.journalPath, &why)) {
        return CentralProblem(TCentralFault::CONFIGURATION, why);
    }
    s.CountWaiting();
    if (TDone read = s.central.Configure(settings.conninfo); !read) {
        return read;
    }
    // The thread connects; a server that answers says within moments
    // whether it takes this login, and one that does not holds up nothing
    // beyond the wait.
    s.thread = std::thread([&s] { s.Run(); });
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.changed.wait_for(lock, Seconds(settings.answerWaitSeconds),
                            [&s] { return s.answered; })) {
        s.status.lastError = "central record " + s.central.Shown() + ": no answer yet";
        return CentralProblem(TCentralFault::UNREACHABLE, "central record " + s.central.Shown(),
                              "no answer within " + SecondsText(settings.answerWaitSeconds) +
                                  "; the upload keeps trying beside the upgrades");
    }
    const TDone first = s.firstAnswer;
    lock.unlock();
    if (!first && CentralFault(first) != TCentralFault::UNREACHABLE) {
        Stop(0);
    }
    return first;
}

void TCentralUploader::Wake()
{
    {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        state_->woken = true;
    }
    state_->changed.notify_one();
}

TCentralUploadStatus TCentralUploader::Status() const
{
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->status;
}

std::optional<std::vector<std::string>> TCentralUploader::Releases(const std::string& serial)
{
    {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        const auto found = state_->releases.find(serial);
        if (found != state_->releases.end()) {
            std::vector<std::string> answer = std::move(found->second);
            state_->releases.erase(found);
            return answer;
        }
        if (!state_->releasesAsked.insert(serial).second) {
            return std::nullopt;
        }
        state_->woken = true;
    }
    state_->changed.notify_one();
    return std::nullopt;
}

void TCentralUploader::Stop(double seconds)
{
    TState& s = *state_;
    if (!s.thread.joinable()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        s.stopping = true;
        s.stopBy = TClock::now() + Seconds(std::max(0.0, seconds));
        // A call blocked on the server, or one still to come, ends by then:
        // what it did not send waits in the journal.
        s.central.GiveUpAt(s.stopBy);
    }
    s.changed.notify_one();
    s.thread.join();
    // The thread's journal is the caller's now: what is left, counted even
    // when the stop came before the thread had a turn.
    s.CountWaiting();
}
