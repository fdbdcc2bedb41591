// korvat-flash --all and station: the supervisor (cli/station.h).

#include "cli/station.h"

#include "cli/flash_main.h"
#include "cli/host_system.h"
#include "cli/interruption.h"
#include "cli/json_report.h"
#include "platform/json_text.h"
#include "cli/simulated_library.h"
#include "cli/station_display.h"
#include "cli/station_log.h"
#include "cli/station_targets.h"
#include "cli/station_worker.h"
#include "image/embedded_image.h"
#include "image/image_digest.h"
#include "platform/clock.h"
#include "station/outcome.h"
#include "station/worker_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using TJson = nlohmann::ordered_json;

template <typename T>
TJson OrNull(const std::optional<T>& value)
{
    return value ? TJson(*value) : TJson(nullptr);
}

// How long one look at the workers' pipes may wait.
constexpr int PUMP_WAIT_MS = 100;

enum class TSlotState { SETTLING, RUNNING, SUCCEEDED, FAILED, REFUSED };

struct TSlot {
    TStationTarget target;
    TSlotState state = TSlotState::SETTLING;
    std::uint64_t seenAt = 0;
    std::uint64_t startedAt = 0;
    std::uint64_t lastOutputAt = 0;
    std::unique_ptr<TStationWorker> worker;
    TWorkerReport report;
    bool haveReport = false;
    bool hung = false;
    std::string lastStep;  // the last phase its worker named
    std::optional<std::int64_t> lastAddress;  // the last request address it sent
    TAttemptRecord record;
    TStationRow row;
    bool present = true;
};

std::string Address(double address)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(address));
    return text;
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
    for (std::size_t i = 1; i < said.size() && said[i].rfind("  ", 0) == 0; ++i) {
        const std::size_t start = said[i].find_first_not_of(' ');
        if (start == std::string::npos) {
            break;
        }
        advice += (advice.empty() ? "" : " ") + said[i].substr(start);
        const std::size_t end = advice.find(". ");
        if (end != std::string::npos || advice.back() == '.') {
            advice.resize(end != std::string::npos ? end + 1 : advice.size());
            break;
        }
    }
    return advice.empty() ? first : first + ": " + advice;
}

class TStation {
public:
    TStation(const TFlashOptions& options, TFlashIo& io, const std::string& simulatedFolder)
        : options_(options),
          io_(io),
          simulatedFolder_(simulatedFolder),
          display_(io.err, io.errIsTerminal, options.quiet, [] { return TerminalColumns(); })
    {
    }

    // Loads the image, the slots and the log. Returns FLASH_EXIT_OK or the
    // status to end with, having said why.
    int Prepare()
    {
        if (LoadFlashImage(options_.hexFiles, options_.lenientHex, io_.err, nullptr) !=
            FLASH_EXIT_OK) {
            return FLASH_EXIT_USAGE;
        }
        imageSha256_ = ImageDigest(!options_.hexFiles.empty()).sha256;
        if (!options_.expectSha256.empty() && imageSha256_ != options_.expectSha256) {
            io_.err << "korvat-flash: the image's SHA-256 is " << imageSha256_
                    << ", not the expected " << options_.expectSha256
                    << ". No device was touched.\n";
            return FLASH_EXIT_USAGE;
        }
        imageName_ = EmbeddedImageName();
        for (const std::string& file : options_.hexFiles) {
            imageName_ += " + " + file;
        }
        std::string why;
        if (!options_.slotsFile.empty() && !LoadSlotsFile(options_.slotsFile, &labels_, &why)) {
            io_.err << "korvat-flash: " << why << "\n";
            return FLASH_EXIT_USAGE;
        }
        host_ = HostName();
        logPath_ = options_.logPath.empty() ? DefaultStationLogPath() : options_.logPath;
        if (logPath_.empty() || !log_.Open(logPath_, &why)) {
            const std::string problem =
                "the station log cannot be opened" +
                (logPath_.empty() ? std::string(": no state folder (set HOME or give --log)")
                                  : ": " + why);
            io_.err << "korvat-flash: " << problem << "\n  Nothing is upgraded without a record.\n";
            logComplete_ = false;
            if (options_.json) {
                io_.out << Summary(FLASH_EXIT_USAGE, problem) << std::flush;
            }
            return FLASH_EXIT_USAGE;
        }
        program_ = ExecutablePath();
        if (!options_.quiet) {
            io_.err << "korvat-flash: image " << imageName_ << ", SHA-256 " << imageSha256_
                    << "\nkorvat-flash: station log " << logPath_ << "\n";
        }
        // A station of this computer that was killed left its attempts
        // "running"; they are marked now, with the step each had reached.
        const int cut = log_.MarkCutOff(host_);
        if (cut > 0 && !options_.quiet) {
            io_.err << "korvat-flash: " << cut
                    << " attempt(s) left running by a station that ended are now marked "
                       "\"cut off\" in the log\n";
        }
        return FLASH_EXIT_OK;
    }

    int RunAll()
    {
        const std::uint64_t now = NowMicros();
        Scan(now);
        if (slots_.empty()) {
            io_.err << "korvat-flash: no device found"
                    << (options_.ports.empty() ? " on USB or on a serial port"
                                               : " on the ports given")
                    << "\n";
            if (options_.json) {
                io_.out << Summary(FLASH_EXIT_NO_DEVICE) << std::flush;
            }
            return FLASH_EXIT_NO_DEVICE;
        }
        for (auto& [key, slot] : slots_) {
            if (slot.state == TSlotState::SETTLING) {
                StartWorker(slot, now);
            }
        }
        while (Running() > 0) {
            CheckSignal();
            Pump();
        }
        display_.Redraw(NowMicros(), true);
        return FinalStatus();
    }

    int RunStation()
    {
        std::uint64_t lastScan = 0;
        bool first = true;
        while (true) {
            CheckSignal();
            const std::uint64_t now = NowMicros();
            if (stopping_) {
                if (Running() == 0) {
                    break;
                }
            } else {
                if (first || now - lastScan >= STATION_SCAN_MICROS) {
                    first = false;
                    lastScan = now;
                    Scan(now);
                }
                const auto settle = static_cast<std::uint64_t>(options_.settleSeconds * 1e6);
                for (auto& [key, slot] : slots_) {
                    if (slot.state == TSlotState::SETTLING && now - slot.seenAt >= settle) {
                        StartWorker(slot, now);
                    }
                }
            }
            Pump();
        }
        display_.Redraw(NowMicros(), true);
        return cutOff_ > 0 ? InterruptedExitStatus(CaughtSignal()) : FLASH_EXIT_OK;
    }

private:
    std::uint64_t SilenceLimitMicros() const
    {
        return static_cast<std::uint64_t>(options_.silenceLimitSeconds * 1e6);
    }

    int Running() const
    {
        int running = 0;
        for (const auto& [key, slot] : slots_) {
            running += slot.state == TSlotState::RUNNING ? 1 : 0;
        }
        return running;
    }

    // The first signal stops new upgrades and asks the running ones to stop
    // at their next safe stop, as a single upgrade would.
    void CheckSignal()
    {
        if (stopping_ || CaughtSignal() == 0) {
            return;
        }
        stopping_ = true;
        display_.Note("korvat-flash: " + std::string(InterruptionName(CaughtSignal())) + ": " +
                      std::to_string(Running()) +
                      " running upgrade(s) stop at their next safe stop; nothing new starts");
        for (auto& [key, slot] : slots_) {
            if (slot.state == TSlotState::RUNNING) {
                slot.worker->RequestStop();
            } else if (slot.state == TSlotState::SETTLING) {
                slot.row.step = "not started";
                display_.SetRow(slot.row);
            }
        }
    }

    void Scan(std::uint64_t now)
    {
        for (auto& [key, slot] : slots_) {
            slot.present = false;
        }
        for (const TStationTarget& target : ListStationTargets(options_, labels_)) {
            const std::string key = target.place + "|" + target.serial;
            auto found = slots_.find(key);
            if (found == slots_.end()) {
                TSlot& slot = slots_[key];
                slot.target = target;
                slot.seenAt = now;
                slot.row.key = key;
                slot.row.label = target.label;
                slot.row.serial = target.serial;
                slot.row.step = "waiting";
                display_.SetRow(slot.row);
                display_.Event(key, "found at " + target.place +
                                        (target.port.empty() ? "" : " (" + target.port + ")"),
                               now);
                found = slots_.find(key);
            }
            TSlot& slot = found->second;
            slot.present = true;
            if (!target.refusal.empty() && slot.state == TSlotState::SETTLING) {
                slot.target = target;
                Refuse(slot, now);
            }
        }
        for (auto it = slots_.begin(); it != slots_.end();) {
            TSlot& slot = it->second;
            // A running upgrade of a device that went away ends on its own,
            // with its own error.
            if (slot.present || slot.state == TSlotState::RUNNING) {
                ++it;
                continue;
            }
            display_.Event(it->first, "unplugged", now);
            display_.RemoveRow(it->first);
            display_.Redraw(now, true);
            it = slots_.erase(it);
        }
    }

    TAttemptRecord NewRecord(const TSlot& slot) const
    {
        TAttemptRecord record;
        record.startedUtc = UtcNow();
        record.host = host_;
        record.programVersion = FlashVersionText();
        record.imageName = imageName_;
        record.imageSha256 = imageSha256_;
        record.slotLabel = slot.target.label;
        record.place = slot.target.place;
        record.serial = slot.target.serial;
        record.port = slot.target.port.empty() ? "USB" : slot.target.port;
        record.route = slot.target.route;
        record.result = OutcomeWord(TOutcome::RUNNING);
        record.stationPid = OwnProcessId();
        return record;
    }

    void WriteRecord(TAttemptRecord* record, bool begin)
    {
        const bool written = begin ? log_.Begin(record) : log_.Finish(*record);
        if (!written) {
            logComplete_ = false;
            display_.Note("korvat-flash: the station log " + logPath_ +
                          " could not be written: " + log_.LastError());
        }
    }

    void Refuse(TSlot& slot, std::uint64_t now)
    {
        slot.state = TSlotState::REFUSED;
        slot.record = NewRecord(slot);
        slot.record.result = OutcomeWord(TOutcome::REFUSED);
        slot.record.endedUtc = slot.record.startedUtc;
        WriteRecord(&slot.record, true);
        slot.row.step = "-";
        slot.row.result = OutcomeWord(TOutcome::REFUSED);
        display_.SetRow(slot.row);
        display_.Note("korvat-flash: " + slot.target.label + " refused: " + slot.target.refusal);
        display_.Event(slot.row.key, "refused", now);
        Report(slot);
    }

    std::vector<std::string> WorkerArguments(const TSlot& slot) const
    {
        std::vector<std::string> args = {program_};
        if (!simulatedFolder_.empty()) {
            args.push_back("--simulate");
        }
        for (const std::string& file : options_.hexFiles) {
            args.push_back("--hex");
            args.push_back(file);
        }
        if (options_.lenientHex) args.push_back("--lenient-hex");
        if (options_.fast) args.push_back("--fast");
        if (options_.allowStandIn) args.push_back("--allow-stand-in");
        // The worker checks the digest again: its image is loaded anew.
        args.push_back("--expect-sha256");
        args.push_back(imageSha256_);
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

    void StartWorker(TSlot& slot, std::uint64_t now)
    {
        slot.record = NewRecord(slot);
        slot.row.again = log_.AlreadyUpgraded(slot.target.serial, imageSha256_);
        WriteRecord(&slot.record, true);
        slot.worker = std::make_unique<TStationWorker>();
        slot.startedAt = now;
        slot.lastOutputAt = now;
        slot.haveReport = false;
        slot.hung = false;
        slot.lastStep.clear();
        slot.lastAddress.reset();
        slot.report = {};
        std::string why;
        if (program_.empty() || !slot.worker->Start(WorkerArguments(slot), &why)) {
            slot.state = TSlotState::RUNNING;
            Finish(slot, "no worker: " + why);
            return;
        }
        slot.state = TSlotState::RUNNING;
        slot.row.step = "connecting";
        slot.row.steps = 0;
        slot.row.result.clear();
        display_.SetRow(slot.row);
        display_.Event(slot.row.key, std::string("upgrading") + (slot.row.again ? " again" : ""),
                       now);
    }

    void Pump()
    {
        std::vector<TStationWorker*> running;
        for (auto& [key, slot] : slots_) {
            if (slot.state == TSlotState::RUNNING) {
                running.push_back(slot.worker.get());
            }
        }
        WaitForWorkerOutput(running, PUMP_WAIT_MS);
        const std::uint64_t now = NowMicros();
        for (auto& [key, slot] : slots_) {
            if (slot.state != TSlotState::RUNNING) {
                continue;
            }
            std::vector<std::string> lines;
            slot.worker->ReadLines(&lines);
            for (const std::string& line : lines) {
                slot.lastOutputAt = now;
                Take(slot, line, now);
            }
            if (!slot.worker->OutputOpen() && slot.worker->Ended()) {
                Finish(slot, "");
            } else if (!slot.hung && now - slot.lastOutputAt > SilenceLimitMicros()) {
                slot.hung = true;
                slot.worker->Kill();
            }
        }
        display_.Redraw(now, false);
    }

    void Take(TSlot& slot, const std::string& line, std::uint64_t now)
    {
        const TWorkerLine read = ParseWorkerLine(line);
        if (read.kind == TWorkerLine::TKind::REPORT) {
            slot.report = read.report;
            slot.haveReport = true;
        } else if (read.kind == TWorkerLine::TKind::PHASE) {
            slot.row.step = read.phase;
            slot.lastStep = slot.row.step;
            // Where it is, for a row its station cannot finish; a failed
            // note is no lost outcome (the end is written in full).
            log_.Progress(slot.record.id, slot.lastStep);
            display_.SetRow(slot.row);
            display_.Event(slot.row.key, slot.row.step, now);
        } else if (read.kind == TWorkerLine::TKind::PROGRESS) {
            slot.row.steps = read.progress.steps;
            slot.row.totalSteps = read.progress.total;
            slot.row.leftSeconds = read.progress.leftSeconds;
            if (read.progress.address) {
                slot.lastAddress = *read.progress.address;
            }
            display_.SetRow(slot.row);
        }
    }

    // The worker has ended (or could not start: `why`).
    void Finish(TSlot& slot, const std::string& why)
    {
        TAttemptRecord& r = slot.record;
        r.endedUtc = UtcNow();
        r.durationSeconds = static_cast<double>(NowMicros() - slot.startedAt) / 1e6;
        std::string detail;
        if (!why.empty()) {
            r.result = OutcomeWord(TOutcome::CRASHED);
            detail = why;
        } else if (slot.haveReport) {
            const TWorkerReport& rep = slot.report;
            r.result = OutcomeWord(rep.result);
            r.exitStatus = slot.worker->ExitStatus();
            r.failedStep = rep.step.value_or("");
            r.failedAddress = rep.address;
            r.resultCode = rep.resultCode;
            r.attempts = rep.attempts;
            r.bytesSent = static_cast<std::int64_t>(rep.bytesSent);
            r.bytesReceived = static_cast<std::int64_t>(rep.bytesReceived);
            if (rep.deviceSerial && r.serial.empty()) {
                r.serial = *rep.deviceSerial;
            }
            if (!r.failedStep.empty()) {
                detail = "at " + r.failedStep;
                if (r.failedAddress) {
                    detail += " " + Address(static_cast<double>(*r.failedAddress));
                }
                if (rep.resultCodeName) {
                    detail += " (" + *rep.resultCodeName + ")";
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
                r.result = OutcomeWord(TOutcome::HUNG);
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%g", options_.silenceLimitSeconds);
                detail = std::string("no word from its worker for ") + seconds + " s: stopped";
            } else if (r.signal) {
                r.result = OutcomeWord(TOutcome::CRASHED);
                detail = "its worker ended by signal " + std::to_string(*r.signal);
            } else {
                r.result = OutcomeWord(TOutcome::CRASHED);
                detail = "its worker ended without a report";
            }
            if (!r.failedStep.empty()) {
                detail += " (during " + r.failedStep +
                          (r.failedAddress ? " " + Address(static_cast<double>(*r.failedAddress))
                                           : std::string()) +
                          ")";
            }
        }
        // A worker the station asked to stop ends with its own status for
        // that request; the record gives the station's, which the user saw.
        if (r.result == OutcomeWord(TOutcome::INTERRUPTED) && stopping_) {
            r.exitStatus = InterruptedExitStatus(CaughtSignal());
        }
        // What the worker said about a failure that its report does not
        // place (a port that will not open, a device that never answered).
        if (r.result != OutcomeWord(TOutcome::SUCCESS) &&
            r.result != OutcomeWord(TOutcome::INTERRUPTED) && r.failedStep.empty() &&
            slot.worker) {
            std::vector<std::string> rest;
            slot.worker->ReadLines(&rest);
            const std::string said = FirstMessage(slot.worker->ErrorLines());
            if (!said.empty()) {
                detail += (detail.empty() ? "" : "; ") + said;
            }
        }
        WriteRecord(&r, false);
        const bool success = r.result == OutcomeWord(TOutcome::SUCCESS);
        slot.state = success ? TSlotState::SUCCEEDED : TSlotState::FAILED;
        if (r.result == OutcomeWord(TOutcome::INTERRUPTED)) {
            ++cutOff_;
            display_.Note("korvat-flash: " + slot.target.label + " stopped " +
                          (r.failedStep.empty() ? "before anything was written"
                                                : detail + ": the device holds no complete "
                                                           "firmware; upgrade it again"));
        }
        slot.row.step = success ? "done" : (r.failedStep.empty() ? "-" : r.failedStep);
        slot.row.result = r.result;
        slot.row.serial = r.serial;
        slot.row.leftSeconds = -1.0;
        if (success) {
            slot.row.steps = slot.row.totalSteps;
        }
        detail_[slot.row.key] = detail;
        display_.SetRow(slot.row);
        display_.Event(slot.row.key, r.result + (detail.empty() ? "" : " " + detail),
                       NowMicros());
        Report(slot);
    }

    // A device's --json object: what scripts read, in this order.
    static TJson DeviceJson(const TSlot& slot)
    {
        const TAttemptRecord& r = slot.record;
        TJson line = {
            {"slot", r.slotLabel},
            {"place", r.place},
            {"serial", r.serial.empty() ? TJson(nullptr) : TJson(r.serial)},
            {"port", r.port},
            {"route", r.route},
            {"result", r.result},
            {"exit_code", OrNull(r.exitStatus)},
            {"step", r.failedStep.empty() ? TJson(nullptr) : TJson(r.failedStep)},
            {"address", OrNull(r.failedAddress)},
            {"result_code", OrNull(r.resultCode)},
            {"attempts", r.attempts},
            {"image_sha256", r.imageSha256},
            {"duration_s", r.durationSeconds},
            {"bytes_sent", r.bytesSent},
            {"bytes_received", r.bytesReceived},
            {"already_upgraded", slot.row.again},
        };
        if (r.signal) {
            line["signal"] = *r.signal;
        }
        if (!slot.target.refusal.empty()) {
            line["reason"] = slot.target.refusal;
        }
        return line;
    }

    // The device's result on standard output: with --json one object, with
    // --all (the end of a batch) a line; the station prints each as it ends.
    void Report(const TSlot& slot)
    {
        const TAttemptRecord& r = slot.record;
        results_.push_back(r.result);
        if (options_.json) {
            io_.out << FormatJson(DeviceJson(slot), {{"duration_s", 3}}) << "\n" << std::flush;
            return;
        }
        if (!options_.all) {
            io_.out << ResultLine(slot) << "\n" << std::flush;
        }
    }

    std::string ResultLine(const TSlot& slot) const
    {
        const TAttemptRecord& r = slot.record;
        char duration[32] = "";
        if (r.result != OutcomeWord(TOutcome::REFUSED)) {
            std::snprintf(duration, sizeof duration, "%.1f s", r.durationSeconds);
        }
        const auto detail = detail_.find(slot.row.key);
        std::string line = r.slotLabel + "  " + (r.serial.empty() ? "-" : r.serial) + "  " +
                           r.port + "  " + r.result;
        if (r.result == OutcomeWord(TOutcome::REFUSED)) {
            line += ": " + slot.target.refusal;
        } else if (detail != detail_.end() && !detail->second.empty()) {
            line += " " + detail->second;
        }
        if (duration[0] != '\0') {
            line += std::string("  ") + duration;
        }
        if (slot.row.again) {
            line += "  (already had this image)";
        }
        return line;
    }

    int Count(TOutcome result) const
    {
        int count = 0;
        for (const std::string& each : results_) {
            count += each == OutcomeWord(result) ? 1 : 0;
        }
        return count;
    }

    // `error`, when not empty, says why the run ended before any device.
    std::string Summary(int status, const std::string& error = "") const
    {
        const int devices = static_cast<int>(results_.size());
        const int succeeded = Count(TOutcome::SUCCESS);
        const int refused = Count(TOutcome::REFUSED);
        TJson summary = {
            {"summary", true},
            {"devices", devices},
            {"succeeded", succeeded},
            {"failed", devices - succeeded - refused},
            {"refused", refused},
            {"exit_code", status},
            {"image_sha256", imageSha256_},
            {"log", logPath_},
            {"log_complete", logComplete_},
        };
        if (!error.empty()) {
            summary["error"] = error;
        }
        // The supervisor's own CPU time and peak memory, without its workers'.
        double cpu = 0.0;
        long peakKib = 0;
        if (OwnCpuAndPeakMemory(&cpu, &peakKib)) {
            summary["station_cpu_s"] = cpu;
            summary["station_max_rss_kb"] = peakKib;
        }
        return FormatJson(summary, {{"station_cpu_s", 3}}) + "\n";
    }

    int FinalStatus()
    {
        int status = FLASH_EXIT_OK;
        for (const std::string& result : results_) {
            if (result != OutcomeWord(TOutcome::SUCCESS)) {
                status = FLASH_EXIT_PROGRAMMING_ERROR;
            }
        }
        // An outcome the log does not hold is a record missing: the status
        // says so, whatever the devices did.
        if (!logComplete_) {
            status = FLASH_EXIT_LOG_INCOMPLETE;
        }
        if (cutOff_ > 0) {
            status = InterruptedExitStatus(CaughtSignal());
        }
        if (options_.json) {
            io_.out << Summary(status) << std::flush;
        } else {
            std::vector<const TSlot*> ordered;
            for (const auto& [key, slot] : slots_) {
                ordered.push_back(&slot);
            }
            std::stable_sort(ordered.begin(), ordered.end(), [](const TSlot* a, const TSlot* b) {
                return NaturalLess(a->target.label, b->target.label);
            });
            for (const TSlot* slot : ordered) {
                io_.out << ResultLine(*slot) << "\n";
            }
            io_.out << std::flush;
        }
        if (!options_.quiet) {
            io_.err << "korvat-flash: " << Count(TOutcome::SUCCESS) << " of " << results_.size()
                    << " devices upgraded; log " << logPath_ << "\n";
        }
        if (!logComplete_) {
            io_.err << "korvat-flash: the station log " << logPath_
                    << " lacks some of these outcomes: it could not be written\n";
        }
        return status;
    }

    const TFlashOptions& options_;
    TFlashIo& io_;
    std::string simulatedFolder_;
    TStationDisplay display_;
    TStationLog log_;
    std::map<std::string, std::string> labels_;
    std::map<std::string, TSlot> slots_;
    std::map<std::string, std::string> detail_;
    std::vector<std::string> results_;
    std::string imageName_;
    std::string imageSha256_;
    std::string logPath_;
    std::string program_;
    std::string host_;
    bool stopping_ = false;
    int cutOff_ = 0;
    bool logComplete_ = true;  // every start and end written
};

}  // namespace

int RunAllCommand(const TFlashOptions& options, TFlashIo& io, const std::string& simulatedFolder)
{
    TInterruptGuard interruptGuard;
    TStation station(options, io, simulatedFolder);
    const int prepared = station.Prepare();
    if (prepared != FLASH_EXIT_OK) {
        return prepared;
    }
    return station.RunAll();
}

int RunStationCommand(const TFlashOptions& options, TFlashIo& io,
                      const std::string& simulatedFolder)
{
    TInterruptGuard interruptGuard;
    TStation station(options, io, simulatedFolder);
    const int prepared = station.Prepare();
    if (prepared != FLASH_EXIT_OK) {
        return prepared;
    }
    if (!options.quiet) {
        io.err << "korvat-flash: station running; each device is upgraded once, "
               << options.settleSeconds << " s after it is plugged in. Ctrl-C stops.\n";
    }
    return station.RunStation();
}
