#pragma once
// The station's policy: many devices at once, one worker each.
//
// - Once (--all): the targets attached at Begin() are all started at once;
//   Done() when none runs any more.
// - Station: the targets are looked for every STATION_SCAN_MICROS; one
//   present for the settle time is upgraded once and stays done (or
//   failed) until it is unplugged; plugged in again, it is upgraded again.
//   Done() once a stop was requested and none runs.
// - A target the listing refuses (a serial number twice) is not started:
//   its outcome is "refused" until it is unplugged.
// - Station: a settled target whose port another process holds (a worker
//   of a station that ended, still stopping) waits, its step "waiting for
//   the port", and starts once the port is free.
// - A worker that sends nothing for the silence limit is killed and ends
//   "hung"; one that ends without its report ends "crashed", with the step
//   and address it last named. Neither touches another device.
// - RequestStop(): nothing new starts and each running worker is asked to
//   stop at its next safe stop.
// - Every attempt is written to the attempt log when it starts and when it
//   ends; one whose start the log does not take (a full disk) is not
//   started: its outcome is "refused", the device untouched; a serial number the log shows upgraded with this image already is
//   upgraded again, and marked so. Where the log has no such row, the
//   config's priorUpgrade (the central record, when there is one) is asked,
//   and the mark says where and when: when a station first sees the device
//   (its answer may take a moment), at the start, and at the end when the
//   start had no answer. rowWritten is told of each write, so
//   that the rows go on to the central record soon.
// - With a signed image (config imageRelease has a key id), a serial number
//   whose newest release in the log or the central record is newer than the
//   image's is refused ("refused", the device untouched), unless
//   allowDowngrade, when its row names that newer release in
//   downgradedFrom. A slot waits for the central record's answer (step
//   "asking the central record") at most CENTRAL_RELEASES_WAIT_MICROS
//   beyond its settle time, then goes on the log's word, with a note.
//
// Time is the clock seam's (platform/clock.h); the only wait is the
// launcher's for output (at most SUPERVISOR_WAIT_MICROS a turn). It prints
// nothing: what happens goes to the observer, in the order it happens.

#include "image/image_release.h"
#include "station/attempt_log.h"
#include "station/outcome.h"
#include "station/prior_upgrade.h"
#include "station/targets.h"
#include "station/worker_launcher.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr std::uint64_t STATION_SCAN_MICROS = 500000;
// How long one look at the workers' output may wait.
inline constexpr std::uint64_t SUPERVISOR_WAIT_MICROS = 100000;
// How long a signed image's slot waits for the central record to say which
// releases its serial number had: a server that answers takes far less.
inline constexpr std::uint64_t CENTRAL_RELEASES_WAIT_MICROS = 10000000;

struct TStationConfig {
    bool once = false;  // --all: the targets attached now, then done
    double settleSeconds = 2.0;
    double silenceLimitSeconds = 60.0;
    // The worker's command line up to its device: the program, then the
    // options every worker gets. The device (--serial or --port) and
    // "--json -q --worker-events" are added per worker. Empty: no worker
    // can start.
    std::vector<std::string> workerCommand;
    // The attempt log's path, for the note when it cannot be written.
    std::string logPath;
    // For the log's records.
    std::string host;
    std::string programVersion;
    std::string imageName;
    std::string imageSha256;
    // The rows' station name; empty: the host.
    std::string stationName;
    // Where else this image's upgrades are known (empty: the log only).
    TPriorUpgradeSource priorUpgrade;
    // Called after each write to the log (empty: nothing to tell).
    std::function<void()> rowWritten;
    // The rows' release and key; a key id turns the downgrade rule on.
    TImageRelease imageRelease;
    // The ids of the keys a signature is checked against, for the front
    // ends to show (empty: none).
    std::vector<std::string> trustedKeyIds;
    bool allowDowngrade = false;  // an older release is written, and its row says so
    // The central record's releases of a serial (empty: the log only).
    TReleasesSource centralReleases;
};

// What a front end shows of a slot: a place with (when known) a serial.
struct TSlotStatus {
    std::string key;     // the slot's identity: place and serial
    std::string label;
    std::string serial;  // empty: unknown
    std::string step;    // the phase running, "waiting", "done" or where it failed
    int steps = 0;
    int totalSteps = 0;
    double leftSeconds = -1.0;       // < 0: unknown
    std::optional<TOutcome> result;  // none while it runs or waits
    bool again = false;              // this serial already had this image
    // Where and when, when another station did it ("bench-2 on pc4 at
    // 2026-12-19T10:11:12Z"); empty when this station's log knows it.
    std::string againWhere;
};

// How a slot changed (TStationObserver::SlotChanged).
enum class TSlotChange {
    STARTED,      // its worker started ("connecting")
    PHASE,        // its worker named a phase (the step)
    PROGRESS,     // steps or time left
    NOT_STARTED,  // a stop came while it settled
    UNPLUGGED,    // gone; the slot is forgotten after this call
};

// An attempt that ended: as written to the log, and in words.
struct TAttemptEnd {
    const TSlotStatus& slot;
    const TStationTarget& target;  // refusal: why it was not started
    const TAttemptRecord& record;
    TOutcome outcome;
    // What the outcome needs said: "at program write 0x000440 (...)", "no
    // word from its worker for 60 s: stopped (during erase)"; may be empty.
    std::string detail;
};

class TStationObserver {
public:
    virtual ~TStationObserver() = default;
    virtual void SlotFound(const TSlotStatus& slot, const TStationTarget& target) = 0;
    virtual void SlotChanged(const TSlotStatus& slot, TSlotChange change) = 0;
    virtual void AttemptFinished(const TAttemptEnd& end) = 0;
    // Something that is no slot's: the log could not be written.
    virtual void Note(const std::string& text) = 0;
};

// The targets attached now (station/targets.h's ListStationTargets in the
// program; a script in tests).
using TTargetLister = std::function<std::vector<TStationTarget>()>;

class TStationSupervisor {
public:
    // `log` is open; all four outlive the supervisor.
    TStationSupervisor(const TStationConfig& config, TStationLog& log, TTargetLister targets,
                       TWorkerLauncher& launcher, TStationObserver& observer);
    ~TStationSupervisor();

    // Once: lists the targets and starts each that is not refused. Returns
    // the number of targets found (0: nothing to do). Station: nothing.
    int Begin();
    // One turn: (station) looks for targets when due and starts those
    // settled; waits for the workers' output, reads it, kills the silent
    // and finishes the ended.
    void Turn();
    bool Done() const;

    // Nothing new starts; each running worker is asked to stop at its next
    // safe stop. Its outcome's exit status becomes `stoppedExitStatus`, the
    // station's own for the stop, which the user saw. With `recordFirst`
    // (a stop the system ends the process soon after: a closed Windows
    // console), each running attempt's row is written at once as
    // interrupted where its worker was, and its worker's report, when it
    // comes in time, is written over it.
    void RequestStop(int stoppedExitStatus, bool recordFirst = false);
    bool Stopping() const { return stopping_; }

    int Running() const;
    // Every outcome so far, in the order they ended.
    const std::vector<TOutcome>& Outcomes() const { return outcomes_; }
    int Count(TOutcome outcome) const;
    // Whether every start and end went to the log.
    bool LogComplete() const { return logComplete_; }

private:
    struct TSlot;
    void Scan(std::uint64_t now);
    // Writes the refused target's row, then Refused().
    void Refuse(TSlot& slot);
    // Ends the slot refused (its target's refusal says why).
    void Refused(TSlot& slot);
    void Start(TSlot& slot, std::uint64_t now);
    void WaitForPort(TSlot& slot);
    void Pump();
    void Take(TSlot& slot, const std::string& line);
    void Finish(TSlot& slot, const std::string& why);
    void RecordInterrupted(const TSlot& slot);
    TAttemptRecord NewRecord(const TSlot& slot) const;
    // Writes the row; false (said to the observer) when the log refused it.
    bool WriteRecord(TAttemptRecord* record, bool begin);
    void Written() const;
    // Sets slot.status.again and againWhere for its serial number.
    void LookForPrior(TSlot& slot) const;
    // Whether the releases the central record shows for the slot's serial
    // are known (or need not be, or were waited for long enough).
    bool ReleasesKnown(TSlot& slot, std::uint64_t now);
    // The newer release the records show for the slot's serial than the
    // image's, when the downgrade rule applies; *why when they cannot be read.
    std::optional<std::string> NewerRelease(const TSlot& slot, std::string* why);
    // At the end, what the start did not know yet: the other source's
    // answer, when it came during the attempt.
    void LookAgainForPrior(TSlot& slot) const;
    std::vector<std::string> WorkerArguments(const TSlot& slot) const;

    TStationConfig config_;
    TStationLog& log_;
    TTargetLister targets_;
    TWorkerLauncher& launcher_;
    TStationObserver& observer_;
    std::map<std::string, std::unique_ptr<TSlot>> slots_;
    std::vector<TOutcome> outcomes_;
    std::uint64_t lastScan_ = 0;
    bool scanned_ = false;
    bool stopping_ = false;
    int stoppedExitStatus_ = 0;
    bool logComplete_ = true;
};
