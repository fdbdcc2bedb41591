// The station's policy (station/supervisor.h).

#include "station/supervisor.h"

#include "platform/clock.h"
#include "platform/host_info.h"
#include "station/downgrade_rule.h"
#include "station/worker_protocol.h"

#include <cstdio>

namespace {

// A slot goes from SETTLING to RUNNING and then to SUCCEEDED or FAILED, or from SETTLING straight
// to REFUSED. Nothing leads back to SETTLING, so a slot is started at most once; another upgrade
// needs a new slot, which Scan makes after the old one was erased.
enum class TSlotState { SETTLING, RUNNING, SUCCEEDED, FAILED, REFUSED };

// A settled slot's step while another process holds its port.
constexpr const char* WAITING_FOR_PORT = "waiting for the port";
// A settled slot's step while the central record has not said which
// releases its serial number had.
constexpr const char* ASKING_CENTRAL = "asking the central record";

std::string Address(std::int64_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(address));
    return text;
}

std::uint64_t Micros(double seconds)
{
    // Truncates to whole microseconds: 2.0 gives 2000000. The setting must not be negative, as the
    // result is unsigned.
    return static_cast<std::uint64_t>(seconds * 1e6);
}

// The first thing a worker said on its standard error, as one line: its
// first message and the first sentence of the advice indented below it
// ("...cannot be opened: Another program holds it (...); end that program
// first."), the words a single upgrade would show.
std::string FirstMessage(const std::vector<std::string>& said)
{
    if (said.empty()) {
        return "";
    }
    const std::string prefix = "korvat-flash: ";
    std::string first = said.front();
    if (first.rfind(prefix, 0) == 0) {
        first.erase(0, prefix.size());
    }
    std::string advice;
    // Only lines indented by two spaces belong to the advice; the first other line ends it. A
    // sentence wrapped over several lines is joined with single spaces until its full stop turns
    // up.
    for (std::size_t i = 1; i < said.size() && said[i].rfind("  ", 0) == 0; ++i) {
        const std::size_t start = said[i].find_first_not_of(' ');
        if (start == std::string::npos) {
            break;
        }
        advice += (advice.empty() ? "" : " ") + said[i].substr(start);
        // The end + 1 keeps the full stop and drops the rest: "Close it. Then retry" becomes
        // "Close it."; a stop that ends the line is seen by the last character instead.
        const std::size_t end = advice.find(". ");
        if (end != std::string::npos || advice.back() == '.') {
            advice.resize(end != std::string::npos ? end + 1 : advice.size());
            break;
        }
    }
    return advice.empty() ? first : first + ": " + advice;
}

// The worker's message without the words its outcome already says: a
// worker that found no device says "no device found: ...", and the line
// that gives it begins with "no device".
std::string WithoutOutcome(const std::string& said, TOutcome outcome)
{
    const std::string found = std::string(OutcomeWord(outcome)) + " found";
    if (outcome != TOutcome::NO_DEVICE || said.rfind(found, 0) != 0) {
        return said;
    }
    std::string rest = said.substr(found.size());
    return rest.rfind(": ", 0) == 0 ? rest.substr(2) : rest;
}

}  // namespace

struct TStationSupervisor::TSlot {
    TStationTarget target;
    TSlotState state = TSlotState::SETTLING;
    std::uint64_t seenAt = 0;
    std::uint64_t startedAt = 0;
    std::uint64_t lastOutputAt = 0;
    std::unique_ptr<TWorkerHandle> worker;
    std::optional<TWorkerReport> report;
    bool hung = false;
    std::string lastStep;                     // the last phase its worker named
    std::optional<std::int64_t> lastAddress;  // the last request address it sent
    TAttemptRecord record;
    TSlotStatus status;
    bool present = true;
    // What the central record answered of the serial's releases; none while
    // it has not (or was not asked).
    std::optional<std::vector<std::string>> centralReleases;
};

TStationSupervisor::TStationSupervisor(const TStationConfig& config, TStationLog& log,
                                       TTargetLister targets, TWorkerLauncher& launcher,
                                       TStationObserver& observer)
    : config_(config),
      log_(log),
      targets_(std::move(targets)),
      launcher_(launcher),
      observer_(observer)
{
}

// Defined here because slots_ owns TSlot objects by unique_ptr, whose deletion needs the complete
// type.
TStationSupervisor::~TStationSupervisor() = default;

int TStationSupervisor::Begin()
{
    if (!config_.once) {
        return 0;
    }
    const std::uint64_t now = NowMicros();
    Scan(now);
    for (auto& [key, slot] : slots_) {
        if (slot->state == TSlotState::SETTLING && ReleasesKnown(*slot, now)) {
            Start(*slot, now);
        }
    }
    return static_cast<int>(slots_.size());
}

void TStationSupervisor::Turn()
{
    if (!stopping_) {
        const std::uint64_t now = NowMicros();
        if (!config_.once && (!scanned_ || now - lastScan_ >= STATION_SCAN_MICROS)) {
            scanned_ = true;
            lastScan_ = now;
            Scan(now);
        }
        for (auto& [key, slot] : slots_) {
            // Once: every target was settled at Begin(); one left waits for
            // the central record's answer.
            if (slot->state != TSlotState::SETTLING ||
                (!config_.once && now - slot->seenAt < Micros(config_.settleSeconds))) {
                continue;
            }
            if (!config_.once && slot->target.heldBy != 0) {
                WaitForPort(*slot);
            } else if (ReleasesKnown(*slot, now)) {
                Start(*slot, now);
            }
        }
    }
    Pump();
}

bool TStationSupervisor::Done() const
{
    if (!(config_.once || stopping_) || Running() != 0) {
        return false;
    }
    for (const auto& [key, slot] : slots_) {
        if (!stopping_ && slot->state == TSlotState::SETTLING) {
            return false;
        }
    }
    return true;
}

int TStationSupervisor::Running() const
{
    int running = 0;
    for (const auto& [key, slot] : slots_) {
        running += slot->state == TSlotState::RUNNING ? 1 : 0;
    }
    return running;
}

int TStationSupervisor::Count(TOutcome outcome) const
{
    int count = 0;
    for (const TOutcome each : outcomes_) {
        count += each == outcome ? 1 : 0;
    }
    return count;
}

void TStationSupervisor::RequestStop(int stoppedExitStatus, bool recordFirst)
{
    if (stopping_) {
        return;
    }
    stopping_ = true;
    stoppedExitStatus_ = stoppedExitStatus;
    for (auto& [key, slot] : slots_) {
        if (slot->state == TSlotState::RUNNING) {
            if (recordFirst) {
                RecordInterrupted(*slot);
            }
            slot->worker->RequestStop();
        } else if (slot->state == TSlotState::SETTLING) {
            slot->status.step = "not started";
            observer_.SlotChanged(slot->status, TSlotChange::NOT_STARTED);
        }
    }
}

void TStationSupervisor::Scan(std::uint64_t now)
{
    for (auto& [key, slot] : slots_) {
        slot->present = false;
    }
    for (const TStationTarget& target : targets_()) {
        const std::string key = target.place + "|" + target.serial;
        auto found = slots_.find(key);
        if (found == slots_.end()) {
            auto slot = std::make_unique<TSlot>();
            slot->target = target;
            slot->seenAt = now;
            slot->status.key = key;
            slot->status.label = target.label;
            slot->status.serial = target.serial;
            slot->status.step = "waiting";
            found = slots_.emplace(key, std::move(slot)).first;
            observer_.SlotFound(found->second->status, target);
            // Asked now, the central record answers while the device settles.
            if (!config_.once && !target.serial.empty() && config_.priorUpgrade) {
                (void)config_.priorUpgrade(target.serial);
            }
        }
        TSlot& slot = *found->second;
        slot.present = true;
        if (slot.state == TSlotState::SETTLING) {
            slot.target.heldBy = target.heldBy;
        }
        if (!target.refusal.empty() && slot.state == TSlotState::SETTLING) {
            slot.target = target;
            Refuse(slot);
        }
    }
    for (auto it = slots_.begin(); it != slots_.end();) {
        TSlot& slot = *it->second;
        // A running upgrade of a device that went away ends on its own,
        // with its own error.
        if (slot.present || slot.state == TSlotState::RUNNING) {
            ++it;
            continue;
        }
        observer_.SlotChanged(slot.status, TSlotChange::UNPLUGGED);
        it = slots_.erase(it);
    }
}

TAttemptRecord TStationSupervisor::NewRecord(const TSlot& slot) const
{
    TAttemptRecord record;
    record.startedUtc = UtcNow();
    record.host = config_.host;
    record.programVersion = config_.programVersion;
    record.imageName = config_.imageName;
    record.imageSha256 = config_.imageSha256;
    record.slotLabel = slot.target.label;
    record.place = slot.target.place;
    record.serial = slot.target.serial;
    record.port = slot.target.port.empty() ? "USB" : slot.target.port;
    record.route = slot.target.route;
    record.result = OutcomeWord(TOutcome::RUNNING);
    record.stationPid = OwnProcessId();
    record.stationName = config_.stationName.empty() ? config_.host : config_.stationName;
    record.imageRelease = config_.imageRelease.release;
    record.imageKeyId = config_.imageRelease.keyId;
    return record;
}

bool TStationSupervisor::WriteRecord(TAttemptRecord* record, bool begin)
{
    const TDone written = begin ? log_.Begin(record) : log_.Finish(*record);
    if (!written) {
        logComplete_ = false;
        observer_.Note(written.Problem().Within("the station log " + config_.logPath +
                                                " could not be written")
                           .Text());
        return false;
    }
    Written();
    return true;
}

void TStationSupervisor::Written() const
{
    if (config_.rowWritten) {
        config_.rowWritten();
    }
}

// The station's own log comes first, and a hit there leaves againWhere empty. The other source is
// asked only for a known serial number, since without one there is nothing to look up.
void TStationSupervisor::LookForPrior(TSlot& slot) const
{
    slot.status.againWhere.clear();
    slot.status.again = log_.AlreadyUpgraded(slot.target.serial, config_.imageSha256);
    if (slot.status.again || slot.target.serial.empty() || !config_.priorUpgrade) {
        return;
    }
    if (const std::optional<TPriorUpgrade> prior = config_.priorUpgrade(slot.target.serial)) {
        slot.status.again = true;
        slot.status.againWhere = PriorUpgradeText(*prior);
    }
}

bool TStationSupervisor::ReleasesKnown(TSlot& slot, std::uint64_t now)
{
    if (config_.imageRelease.keyId.empty() || slot.target.serial.empty() ||
        !config_.centralReleases || slot.centralReleases) {
        return true;
    }
    slot.centralReleases = config_.centralReleases(slot.target.serial);
    if (slot.centralReleases) {
        return true;
    }
    const std::uint64_t settled = config_.once ? 0 : Micros(config_.settleSeconds);
    if (now - slot.seenAt >= settled + CENTRAL_RELEASES_WAIT_MICROS) {
        observer_.Note("the central record did not say which releases " + slot.target.serial +
                       " had; the station log's word decides");
        slot.centralReleases.emplace();
        return true;
    }
    if (slot.status.step != ASKING_CENTRAL) {
        slot.status.step = ASKING_CENTRAL;
        observer_.SlotChanged(slot.status, TSlotChange::PHASE);
    }
    return false;
}

std::optional<std::string> TStationSupervisor::NewerRelease(const TSlot& slot, std::string* why)
{
    return NewerReleaseOnRecord(log_, slot.target.serial, config_.imageRelease,
                                slot.centralReleases.value_or(std::vector<std::string>{}), why);
}

void TStationSupervisor::LookAgainForPrior(TSlot& slot) const
{
    // The central record's answer may have come while the device was being
    // upgraded; its question was asked before the attempt's own row existed.
    if (slot.status.again || slot.target.serial.empty() || !config_.priorUpgrade) {
        return;
    }
    if (const std::optional<TPriorUpgrade> prior = config_.priorUpgrade(slot.target.serial)) {
        slot.status.again = true;
        slot.status.againWhere = PriorUpgradeText(*prior);
    }
}

void TStationSupervisor::Refuse(TSlot& slot)
{
    slot.record = NewRecord(slot);
    slot.record.result = OutcomeWord(TOutcome::REFUSED);
    slot.record.endedUtc = slot.record.startedUtc;
    WriteRecord(&slot.record, true);
    Refused(slot);
}

void TStationSupervisor::Refused(TSlot& slot)
{
    slot.state = TSlotState::REFUSED;
    slot.status.step = "-";
    slot.status.result = TOutcome::REFUSED;
    outcomes_.push_back(TOutcome::REFUSED);
    observer_.AttemptFinished({slot.status, slot.target, slot.record, TOutcome::REFUSED, ""});
}

// A worker of a station that ended stops at its next safe stop and then
// lets the port go; a worker started before would find it held and fail.
void TStationSupervisor::WaitForPort(TSlot& slot)
{
    if (slot.status.step == WAITING_FOR_PORT) {
        return;
    }
    slot.status.step = WAITING_FOR_PORT;
    observer_.SlotChanged(slot.status, TSlotChange::PHASE);
}

std::vector<std::string> TStationSupervisor::WorkerArguments(const TSlot& slot) const
{
    std::vector<std::string> args = config_.workerCommand;
    if (slot.target.port.empty()) {
        args.push_back("--serial");
        args.push_back(slot.target.serial);
    } else {
        args.push_back("--port");
        args.push_back(slot.target.port);
    }
    args.insert(args.end(), {"--json", "-q", "--worker-events"});
    return args;
}

void TStationSupervisor::Start(TSlot& slot, std::uint64_t now)
{
    // No device is quietly given an older release than the records show.
    std::string unread;
    const std::optional<std::string> newer = NewerRelease(slot, &unread);
    if (!unread.empty() || (newer && !config_.allowDowngrade)) {
        slot.target.refusal =
            !unread.empty() ? unread : DowngradeRefusal(*newer, config_.imageRelease);
        Refuse(slot);
        return;
    }
    slot.record = NewRecord(slot);
    slot.record.downgradedFrom = newer.value_or("");
    LookForPrior(slot);
    // Nothing is upgraded without a record: a start that the log does not
    // take (a full disk) leaves the device untouched, refused until it is
    // plugged in again.
    if (!WriteRecord(&slot.record, true)) {
        slot.target.refusal = "its start could not be written to the station log (" +
                              log_.LastError() + "), and nothing is upgraded without a record";
        slot.record.result = OutcomeWord(TOutcome::REFUSED);
        slot.record.endedUtc = slot.record.startedUtc;
        Refused(slot);
        return;
    }
    slot.startedAt = now;
    slot.lastOutputAt = now;
    slot.report.reset();
    slot.hung = false;
    slot.lastStep.clear();
    slot.lastAddress.reset();
    std::string why;
    slot.worker.reset();
    if (!config_.workerCommand.empty()) {
        TResult<std::unique_ptr<TWorkerHandle>> started = launcher_.Start(WorkerArguments(slot));
        if (started) {
            slot.worker = std::move(started.Value());
        } else {
            why = started.Problem().Text();
        }
    }
    slot.state = TSlotState::RUNNING;
    if (!slot.worker) {
        Finish(slot, "no worker: " + why);
        return;
    }
    slot.status.step = "connecting";
    slot.status.steps = 0;
    slot.status.result.reset();
    observer_.SlotChanged(slot.status, TSlotChange::STARTED);
}

void TStationSupervisor::Pump()
{
    std::vector<TWorkerHandle*> running;
    for (auto& [key, slot] : slots_) {
        if (slot->state == TSlotState::RUNNING) {
            running.push_back(slot->worker.get());
        }
    }
    // One wait for all workers together, so a turn's wait does not grow with their number. The
    // clock is read after it, so lines that came during the wait count as heard now.
    launcher_.WaitForOutput(running, SUPERVISOR_WAIT_MICROS);
    const std::uint64_t now = NowMicros();
    for (auto& [key, slot] : slots_) {
        if (slot->state != TSlotState::RUNNING) {
            continue;
        }
        std::vector<std::string> lines;
        slot->worker->ReadLines(&lines);
        for (const std::string& line : lines) {
            // Any line counts as a sign of life, even one that Take ignores.
            slot->lastOutputAt = now;
            Take(*slot, line);
        }
        // Both must hold: a worker may have ended with lines still in its output, and its report
        // may be among them. The kill below does not finish the slot; a later turn does, once the
        // worker has ended and its output is closed.
        if (!slot->worker->OutputOpen() && slot->worker->Ended()) {
            Finish(*slot, "");
        } else if (!slot->hung && now - slot->lastOutputAt > Micros(config_.silenceLimitSeconds)) {
            slot->hung = true;
            slot->worker->Kill();
        }
    }
}

void TStationSupervisor::Take(TSlot& slot, const std::string& line)
{
    const TWorkerLine read = ParseWorkerLine(line);
    switch (read.kind) {
    case TWorkerLine::TKind::REPORT: slot.report = read.report; break;
    case TWorkerLine::TKind::PHASE:
        slot.status.step = read.phase;
        slot.lastStep = read.phase;
        // Where it is, for a row its station cannot finish; a failed note
        // is no lost outcome (the end is written in full).
        if (log_.Progress(slot.record.id, slot.lastStep)) {
            Written();
        }
        observer_.SlotChanged(slot.status, TSlotChange::PHASE);
        break;
    case TWorkerLine::TKind::PROGRESS:
        slot.status.steps = read.progress.steps;
        slot.status.totalSteps = read.progress.total;
        slot.status.leftSeconds = read.progress.leftSeconds;
        // A progress line without an address leaves the last known one, which Finish names if no
        // report comes.
        if (read.progress.address) {
            slot.lastAddress = *read.progress.address;
        }
        observer_.SlotChanged(slot.status, TSlotChange::PROGRESS);
        break;
    case TWorkerLine::TKind::OTHER: break;
    }
}

// The row a running attempt ends with when its process is gone before its
// worker reports: interrupted, with the stop's status, where the worker last
// said it was. The slot's own record stays as it was, for the report.
void TStationSupervisor::RecordInterrupted(const TSlot& slot)
{
    TAttemptRecord r = slot.record;
    r.result = OutcomeWord(TOutcome::INTERRUPTED);
    r.exitStatus = stoppedExitStatus_;
    r.failedStep = slot.lastStep;
    r.failedAddress = slot.lastAddress;
    r.endedUtc = UtcNow();
    r.durationSeconds = static_cast<double>(NowMicros() - slot.startedAt) / 1e6;
    WriteRecord(&r, false);
}

// The worker has ended (or could not start: `why`).
void TStationSupervisor::Finish(TSlot& slot, const std::string& why)
{
    TAttemptRecord& r = slot.record;
    TOutcome outcome = TOutcome::CRASHED;
    r.endedUtc = UtcNow();
    r.durationSeconds = static_cast<double>(NowMicros() - slot.startedAt) / 1e6;
    std::string detail;
    if (!why.empty()) {
        detail = why;
    } else if (slot.report) {
        const TWorkerReport& report = *slot.report;
        outcome = report.result;
        r.exitStatus = slot.worker->ExitStatus();
        r.failedStep = report.step.value_or("");
        r.failedAddress = report.address;
        r.resultCode = report.resultCode;
        r.attempts = report.attempts;
        r.bytesSent = static_cast<std::int64_t>(report.bytesSent);
        r.bytesReceived = static_cast<std::int64_t>(report.bytesReceived);
        if (report.deviceSerial && r.serial.empty()) {
            r.serial = *report.deviceSerial;
        }
        // The worker checked the image it loaded; its word, when it has a key's.
        if (!report.imageRelease.keyId.empty()) {
            r.imageRelease = report.imageRelease.release;
            r.imageKeyId = report.imageRelease.keyId;
        }
        if (!r.failedStep.empty()) {
            detail = "at " + r.failedStep;
            if (r.failedAddress) {
                detail += " " + Address(*r.failedAddress);
            }
            // A stopped run's code is the link's own refusal once the stop
            // came (ERR_LINK), not anything the device answered.
            if (report.resultCodeName && outcome != TOutcome::INTERRUPTED) {
                detail += " (" + *report.resultCodeName + ")";
            }
        }
    } else {
        // No report: what the station heard is what is known.
        r.failedStep = slot.lastStep;
        r.failedAddress = slot.lastAddress;
        if (slot.worker->TermSignal() != 0) {
            r.signal = slot.worker->TermSignal();
        } else {
            r.exitStatus = slot.worker->ExitStatus();
        }
        if (slot.hung) {
            outcome = TOutcome::HUNG;
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", config_.silenceLimitSeconds);
            detail = std::string("no word from its worker for ") + seconds + " s: stopped";
        } else if (r.signal) {
            detail = "its worker ended by signal " + std::to_string(*r.signal);
        } else {
            detail = "its worker ended without a report";
        }
        if (!r.failedStep.empty()) {
            detail += " (during " + r.failedStep +
                      (r.failedAddress ? " " + Address(*r.failedAddress) : std::string()) + ")";
        }
    }
    r.result = OutcomeWord(outcome);
    // A worker the station asked to stop ends with its own status for that
    // request; the record gives the station's, which the user saw.
    if (outcome == TOutcome::INTERRUPTED && stopping_) {
        r.exitStatus = stoppedExitStatus_;
    }
    // What the worker said about a failure that its report does not place
    // (a port that will not open, a device that never answered).
    if (outcome != TOutcome::SUCCESS && outcome != TOutcome::INTERRUPTED && r.failedStep.empty() &&
        slot.worker) {
        std::vector<std::string> rest;
        slot.worker->ReadLines(&rest);
        const std::string said = WithoutOutcome(FirstMessage(slot.worker->ErrorLines()), outcome);
        if (!said.empty()) {
            detail += (detail.empty() ? "" : "; ") + said;
        }
    }
    WriteRecord(&r, false);
    const bool success = outcome == TOutcome::SUCCESS;
    slot.state = success ? TSlotState::SUCCEEDED : TSlotState::FAILED;
    slot.status.step = success ? "done" : (r.failedStep.empty() ? "-" : r.failedStep);
    slot.status.result = outcome;
    slot.status.serial = r.serial;
    slot.status.leftSeconds = -1.0;
    if (success) {
        slot.status.steps = slot.status.totalSteps;
    }
    outcomes_.push_back(outcome);
    LookAgainForPrior(slot);
    observer_.AttemptFinished({slot.status, slot.target, r, outcome, detail});
}
