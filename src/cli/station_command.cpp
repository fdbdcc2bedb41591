// korvat-flash --all and station: the front end over the supervisor
// (cli/station.h, station/supervisor.h).

#include "cli/station.h"

#include "cli/flash_image.h"
#include "cli/host_system.h"
#include "cli/interruption.h"
#include "station/log_place.h"
#include "platform/simulated_library.h"
#include "station/station_central.h"
#include "cli/station_display.h"
#include "web/station_web.h"
#include "image/embedded_image.h"
#include "image/image_digest.h"
#include "platform/clock.h"
#include "platform/json_text.h"
#include "station/attempt_log.h"
#include "station/supervisor.h"
#include "station/worker_process.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using TJson = nlohmann::ordered_json;

// What the command keeps of an ended attempt, for the lines at the end.
struct TEnded {
    TAttemptRecord record;
    std::string refusal;
    std::string detail;
    bool again = false;
    // Where and when, when the central record (not this journal) knew it.
    std::optional<TPriorUpgrade> prior;
};

// How long the end of a run gives the upload to send what waits; the rest
// goes at the next start.
constexpr double CENTRAL_STOP_SECONDS = 5.0;
// --json's central object: a change of the connection or the error at
// once, a change of the count at most this often.
constexpr std::uint64_t CENTRAL_JSON_MICROS = 1000000;

// A device's --json object: what scripts read, in this order. Its first
// members are the journal's columns as stored (a duration even while
// running), under the names scripts have always read.
const std::pair<const char*, const char*> DEVICE_JSON_COLUMNS[] = {
    {"slot", "slot_label"},
    {"place", "place"},
    {"serial", "serial"},
    {"port", "port"},
    {"route", "route"},
    {"result", "result"},
    {"exit_code", "exit_status"},
    {"step", "failed_step"},
    {"address", "failed_address"},
    {"result_code", "result_code"},
    {"attempts", "attempts"},
    {"image_sha256", "image_sha256"},
    {"duration_s", "duration_s"},
    {"bytes_sent", "bytes_sent"},
    {"bytes_received", "bytes_received"},
};

std::string DeviceJson(const TEnded& ended)
{
    const TAttemptRecord& r = ended.record;
    TJson line = TJson::object();
    TJsonDecimals decimals;
    for (const auto& [member, name] : DEVICE_JSON_COLUMNS) {
        const TAttemptColumn& column = *FindAttemptColumn(name);
        line[member] = AttemptValueJson(column.get(r));
        if (column.decimals >= 0) {
            decimals[member] = column.decimals;
        }
    }
    line["already_upgraded"] = ended.again;
    if (ended.prior) {
        line["already_upgraded_at"] = {{"station", ended.prior->stationName},
                                       {"host", ended.prior->host},
                                       {"ended_utc", ended.prior->endedUtc}};
    }
    if (r.signal) {
        line["signal"] = *r.signal;
    }
    if (!ended.refusal.empty()) {
        line["reason"] = ended.refusal;
    }
    return FormatJson(line, decimals) + "\n";
}

// " at bench-b (station-pc-2), 2026-12-19T16:02:11Z" for an upgrade the
// central record knew of; nothing for one this journal holds.
std::string PriorText(const std::optional<TPriorUpgrade>& prior)
{
    if (!prior) {
        return "";
    }
    return " at " + TerminalText(prior->stationName) + " (" + TerminalText(prior->host) + "), " +
           TerminalText(prior->endedUtc);
}

// A device's line: "A1  KV000001  /dev/ttyUSB0  success  25.6 s".
std::string ResultLine(const TEnded& ended)
{
    const TAttemptRecord& r = ended.record;
    const bool refused = r.result == OutcomeWord(TOutcome::REFUSED);
    std::string line = TerminalText(r.slotLabel) + "  " +
                       (r.serial.empty() ? "-" : TerminalText(r.serial)) + "  " +
                       TerminalText(r.port) + "  " + r.result;
    if (refused) {
        line += ": " + TerminalText(ended.refusal);
    } else {
        if (!ended.detail.empty()) {
            line += " " + ended.detail;
        }
        char duration[32];
        std::snprintf(duration, sizeof duration, "  %.1f s", r.durationSeconds);
        line += duration;
    }
    if (ended.again) {
        line += "  (already had this image" + PriorText(ended.prior) + ")";
    }
    return line;
}

// libpq's messages run over lines ("...failed: No such file or
// directory\n\tIs the server running...?"): one line for the terminal.
std::string OneLine(const std::string& text)
{
    std::string line;
    bool gap = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == '\t') {
            gap = true;
            continue;
        }
        if (gap && !line.empty() && c != ' ') {
            line += ' ';
        }
        gap = false;
        line += c;
    }
    return line;
}

// The upload's state at a glance: "central: up to date", "central: 12
// waiting, last error: server closed the connection". The error loses the
// connection's settings it starts with (`shown`): the start's line named
// them, and the table's width is for the reason.
std::string CentralGlance(const TCentralUploadStatus& status, const std::string& shown)
{
    std::string text = "central: ";
    const bool current = status.waiting == 0 && status.connected && status.lastError.empty();
    text += current ? "up to date" : std::to_string(status.waiting) + " waiting";
    if (!status.lastError.empty()) {
        const std::string prefix = "central record " + shown + ": ";
        const bool named = status.lastError.compare(0, prefix.size(), prefix) == 0;
        text += ", last error: " +
                OneLine(named ? status.lastError.substr(prefix.size()) : status.lastError);
    }
    return text;
}

// --json's object for the upload's state.
std::string CentralJson(const TCentralUploadStatus& status)
{
    const TJson line = {
        {"central", true},
        {"waiting", status.waiting},
        {"connected", status.connected},
        {"error", TextOrNull(status.lastError)},
    };
    return FormatJson(line) + "\n";
}

// The station refuses a log on a network share (station/log_place.h); what
// to do instead is said in korvat-flash's own options.
bool LogPlaceAllowed(const std::string& path, bool allowNetwork, std::string* why)
{
    if (StationLogPlaceAllowed(path, allowNetwork, why)) {
        return true;
    }
    *why += ";\n  keep the log on a local disk (--log PATH), or give --log-allow-network if this "
            "filesystem locks safely";
    return false;
}

class TStationFront final : public TStationObserver {
public:
    TStationFront(const TFlashOptions& options, TFlashIo& io, const std::string& simulatedFolder,
                  bool once, const TStopToken& stop)
        : options_(options),
          once_(once),
          stop_(stop),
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
        config_.imageSha256 = ImageDigest(!options_.hexFiles.empty()).sha256;
        if (!options_.expectSha256.empty() && config_.imageSha256 != options_.expectSha256) {
            io_.err << "korvat-flash: the image's SHA-256 is " << config_.imageSha256
                    << ", not the expected " << options_.expectSha256
                    << ". No device was touched.\n";
            return FLASH_EXIT_USAGE;
        }
        config_.imageName = EmbeddedImageName();
        for (const std::string& file : options_.hexFiles) {
            config_.imageName += " + " + file;
        }
        std::string why;
        if (!options_.slotsFile.empty() && !LoadSlotsFile(options_.slotsFile, &labels_, &why)) {
            io_.err << "korvat-flash: " << why << "\n";
            return FLASH_EXIT_USAGE;
        }
        config_.host = HostName();
        config_.stationName = options_.stationName;
        config_.logPath = options_.logPath.empty() ? DefaultStationLogPath() : options_.logPath;
        if (config_.logPath.empty() ||
            !LogPlaceAllowed(config_.logPath, options_.logAllowNetwork, &why) ||
            !log_.Open(config_.logPath, &why)) {
            const std::string problem =
                "the station log cannot be opened" +
                (config_.logPath.empty()
                     ? std::string(": no state folder (set HOME or give --log)")
                     : ": " + why);
            io_.err << "korvat-flash: " << problem << "\n  Nothing is upgraded without a record.\n";
            if (options_.json) {
                io_.out << Summary(FLASH_EXIT_USAGE, false, problem) << std::flush;
            }
            return FLASH_EXIT_USAGE;
        }
        config_.once = once_;
        config_.settleSeconds = options_.settleSeconds;
        config_.silenceLimitSeconds = options_.silenceLimitSeconds;
        config_.programVersion = FlashVersionText();
        config_.workerCommand = WorkerCommand();
        if (!options_.quiet) {
            io_.err << "korvat-flash: image " << config_.imageName << ", SHA-256 "
                    << config_.imageSha256 << "\nkorvat-flash: station log " << config_.logPath
                    << "\n";
        }
        // A station of this computer that was killed left its attempts
        // "running"; they are marked now, with the step each had reached.
        const int cut = log_.MarkCutOff(config_.host, ProcessRunning);
        if (cut > 0 && !options_.quiet) {
            io_.err << "korvat-flash: " << cut
                    << " attempt(s) left running by a station that ended are now marked "
                       "\"cut off\" in the log\n";
        }
        // The central record's configuration is said before any device is
        // touched; a server merely away is a warning.
        if (!options_.central.empty() && !StartCentral()) {
            return FLASH_EXIT_USAGE;
        }
        // The page is bad configuration like a bad log: said before any
        // device is touched.
        if (!options_.http.empty() && !web_.Start(options_.http, config_, log_, io_.err, &why)) {
            io_.err << "korvat-flash: " << why << "\n  No device was touched.\n";
            return FLASH_EXIT_USAGE;
        }
        if (web_.Port() != 0 && !options_.quiet) {
            io_.err << "korvat-flash: the station's page is at http://" << WebHost() << ":"
                    << web_.Port() << "/\n";
        }
        supervisor_.emplace(config_, log_,
                            [this] { return ListStationTargets({options_.ports}, labels_); },
                            launcher_, *this);
        return FLASH_EXIT_OK;
    }

    int RunAll()
    {
        if (supervisor_->Begin() == 0) {
            io_.err << "korvat-flash: no device found"
                    << (options_.ports.empty() ? " on USB or on a serial port"
                                               : " on the ports given")
                    << "\n";
            EndCentral();
            if (options_.json) {
                io_.out << Summary(FLASH_EXIT_NO_DEVICE, supervisor_->LogComplete()) << std::flush;
            }
            SayCentralLeft();
            return FLASH_EXIT_NO_DEVICE;
        }
        while (!supervisor_->Done()) {
            CheckSignal();
            Turn();
        }
        EndCentral();
        display_.Redraw(NowMicros(), true);
        return FinalStatus();
    }

    int RunStation()
    {
        while (true) {
            CheckSignal();
            if (supervisor_->Done()) {
                break;
            }
            Turn();
        }
        EndCentral();
        display_.Redraw(NowMicros(), true);
        SayCentralLeft();
        return supervisor_->Count(TOutcome::INTERRUPTED) > 0
                   ? InterruptedExitStatus(stop_.Reason())
                   : FLASH_EXIT_OK;
    }

    void SlotFound(const TSlotStatus& slot, const TStationTarget& target) override
    {
        web_.SlotFound(slot, target);
        display_.SetRow(slot);
        display_.Event(slot.key,
                       "found at " + target.place +
                           (target.port.empty() ? "" : " (" + target.port + ")"),
                       NowMicros());
    }

    void SlotChanged(const TSlotStatus& slot, TSlotChange change) override
    {
        web_.SlotChanged(slot, change);
        const std::uint64_t now = NowMicros();
        if (change == TSlotChange::UNPLUGGED) {
            display_.Event(slot.key, "unplugged", now);
            display_.RemoveRow(slot.key);
            display_.Redraw(now, true);
            return;
        }
        display_.SetRow(slot);
        if (change == TSlotChange::STARTED) {
            display_.Event(slot.key, std::string("upgrading") + (slot.again ? " again" : ""), now);
        } else if (change == TSlotChange::PHASE) {
            display_.Event(slot.key, slot.step, now);
        }
    }

    void AttemptFinished(const TAttemptEnd& end) override
    {
        web_.AttemptFinished(end);
        const TAttemptRecord& r = end.record;
        const std::uint64_t now = NowMicros();
        if (end.outcome == TOutcome::REFUSED) {
            display_.SetRow(end.slot);
            display_.Note("korvat-flash: " + TerminalText(end.target.label) +
                          " refused: " + TerminalText(end.target.refusal));
            display_.Event(end.slot.key, "refused", now);
        } else {
            if (end.outcome == TOutcome::INTERRUPTED) {
                display_.Note("korvat-flash: " + end.target.label + " stopped " +
                              (r.failedStep.empty()
                                   ? "before anything was written"
                                   : end.detail + ": the device holds no complete "
                                                  "firmware; upgrade it again"));
            }
            display_.SetRow(end.slot);
            display_.Event(end.slot.key, r.result + (end.detail.empty() ? "" : " " + end.detail),
                           now);
        }
        TEnded& ended = ended_[end.slot.key];
        ended = {r, end.target.refusal, end.detail, end.slot.again, std::nullopt};
        // The supervisor's mark names a place only when the central record
        // told it; its answer at this attempt's start says where and when.
        const auto asked = priorsAsked_.find(end.slot.serial);
        if (!end.slot.againWhere.empty() && asked != priorsAsked_.end()) {
            ended.prior = asked->second;
        }
        // With --json one object, with --all (the end of a batch) a line at
        // the end; the station prints each as it ends.
        if (options_.json) {
            io_.out << DeviceJson(ended) << std::flush;
        } else if (!once_) {
            io_.out << ResultLine(ended) << "\n" << std::flush;
        }
    }

    void Note(const std::string& text) override { display_.Note("korvat-flash: " + text); }

private:
    // The host part of --http, for the line that says where the page is.
    std::string WebHost() const
    {
        const std::size_t colon = options_.http.rfind(':');
        return colon == std::string::npos ? "127.0.0.1" : options_.http.substr(0, colon);
    }

    // The worker's command line up to its device.
    std::vector<std::string> WorkerCommand() const
    {
        const std::string program = ExecutablePath();
        if (program.empty()) {
            return {};
        }
        std::vector<std::string> args = {program};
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
        args.push_back(config_.imageSha256);
        return args;
    }

    void Turn()
    {
        supervisor_->Turn();
        web_.Tick();
        ShowCentral(NowMicros());
        display_.Redraw(NowMicros(), false);
    }

    // Starts the upload to the central record and gives the supervisor its
    // hooks. False, having said why, when the record cannot be used at all.
    bool StartCentral()
    {
        centralShown_ = TStationCentral::Shown(options_.central);
        TCentralUploadSettings settings;
        settings.conninfo = options_.central;
        settings.journalPath = config_.logPath;
        settings.stationName = options_.stationName.empty() ? config_.host : options_.stationName;
        settings.imageSha256 = config_.imageSha256;
        const TCentralResult started = central_.Start(settings);
        if (started.fault == TCentralFault::UNREACHABLE) {
            io_.err << "korvat-flash: the central record is unreachable: "
                    << OneLine(started.message)
                    << "; attempts are kept in the station log and uploaded when it answers\n";
        } else if (!started) {
            const std::string problem =
                "the central record cannot be used: " + OneLine(started.message);
            io_.err << "korvat-flash: " << problem << "\n  central record: " << centralShown_
                    << "\n  No device was touched.\n";
            if (options_.json) {
                io_.out << Summary(FLASH_EXIT_USAGE, true, problem) << std::flush;
            }
            return false;
        }
        config_.rowWritten = [this] { central_.Wake(); };
        config_.priorUpgrade = [this](const std::string& serial) {
            std::optional<TPriorUpgrade> prior = central_.Prior(serial);
            if (prior) {
                priorsAsked_[serial] = *prior;
            } else {
                priorsAsked_.erase(serial);
            }
            return prior;
        };
        // What the warning said is not said again.
        said_ = central_.Status();
        ShowCentral(NowMicros());
        return true;
    }

    // The upload's state: the table's last line, a line in a pipe when the
    // connection or the error changed, and --json's object when it changed
    // (a mere count at most every CENTRAL_JSON_MICROS).
    void ShowCentral(std::uint64_t now)
    {
        if (!central_.Started()) {
            return;
        }
        const TCentralUploadStatus status = central_.Status();
        const bool turned =
            status.connected != said_.connected || status.lastError != said_.lastError;
        display_.SetStatusLine(CentralGlance(status, centralShown_), turned);
        if (turned) {
            said_ = status;
        }
        if (!options_.json) {
            return;
        }
        const bool stateChanged = !jsonShown_ || status.connected != jsonShown_->connected ||
                                  status.lastError != jsonShown_->lastError;
        const bool countChanged = jsonShown_ && status.waiting != jsonShown_->waiting;
        if (stateChanged || (countChanged && now - jsonShownAt_ >= CENTRAL_JSON_MICROS)) {
            io_.out << CentralJson(status) << std::flush;
            jsonShown_ = status;
            jsonShownAt_ = now;
        }
    }

    // The upload's last chance at the end of a run; what is left waits in
    // the journal for the next start.
    void EndCentral()
    {
        if (!central_.Started()) {
            return;
        }
        central_.Stop(CENTRAL_STOP_SECONDS);
        // The table's last line shows what is left; the connection the
        // upload closed is no news.
        display_.SetStatusLine(CentralGlance(central_.Status(), centralShown_), false);
    }

    void SayCentralLeft()
    {
        const std::int64_t waiting = central_.Started() ? central_.Status().waiting : 0;
        if (waiting > 0) {
            io_.err << "korvat-flash: " << waiting
                    << " attempt(s) wait for the central record; the next station start "
                       "uploads them\n";
        }
    }

    // The first signal stops new upgrades and asks the running ones to stop
    // at their next safe stop, as a single upgrade would.
    void CheckSignal()
    {
        if (supervisor_->Stopping() || !stop_.Requested()) {
            return;
        }
        display_.Note("korvat-flash: " + std::string(InterruptionName(stop_.Reason())) + ": " +
                      std::to_string(supervisor_->Running()) +
                      " running upgrade(s) stop at their next safe stop; nothing new starts");
        supervisor_->RequestStop(InterruptedExitStatus(stop_.Reason()));
    }

    // `error`, when not empty, says why the run ended before any device.
    std::string Summary(int status, bool logComplete, const std::string& error = "") const
    {
        const int devices = supervisor_ ? static_cast<int>(supervisor_->Outcomes().size()) : 0;
        const int succeeded = supervisor_ ? supervisor_->Count(TOutcome::SUCCESS) : 0;
        const int refused = supervisor_ ? supervisor_->Count(TOutcome::REFUSED) : 0;
        TJson summary = {
            {"summary", true},
            {"devices", devices},
            {"succeeded", succeeded},
            {"failed", devices - succeeded - refused},
            {"refused", refused},
            {"exit_code", status},
            {"image_sha256", config_.imageSha256},
            {"log", config_.logPath},
            {"log_complete", logComplete},
        };
        if (central_.Started()) {
            const TCentralUploadStatus central = central_.Status();
            summary["central_waiting"] = central.waiting;
            summary["central_error"] = TextOrNull(central.lastError);
        }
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
        const std::vector<TOutcome>& outcomes = supervisor_->Outcomes();
        if (std::any_of(outcomes.begin(), outcomes.end(),
                        [](TOutcome each) { return each != TOutcome::SUCCESS; })) {
            status = FLASH_EXIT_PROGRAMMING_ERROR;
        }
        // An outcome the log does not hold is a record missing: the status
        // says so, whatever the devices did.
        const bool logComplete = supervisor_->LogComplete();
        if (!logComplete) {
            status = FLASH_EXIT_LOG_INCOMPLETE;
        }
        if (supervisor_->Count(TOutcome::INTERRUPTED) > 0) {
            status = InterruptedExitStatus(stop_.Reason());
        }
        if (options_.json) {
            io_.out << Summary(status, logComplete) << std::flush;
        } else {
            std::vector<const TEnded*> ordered;
            for (const auto& [key, ended] : ended_) {
                ordered.push_back(&ended);
            }
            std::stable_sort(ordered.begin(), ordered.end(), [](const TEnded* a, const TEnded* b) {
                return NaturalLess(a->record.slotLabel, b->record.slotLabel);
            });
            for (const TEnded* ended : ordered) {
                io_.out << ResultLine(*ended) << "\n";
            }
            io_.out << std::flush;
        }
        if (!options_.quiet) {
            io_.err << "korvat-flash: " << supervisor_->Count(TOutcome::SUCCESS) << " of "
                    << outcomes.size() << " devices upgraded; log " << config_.logPath << "\n";
        }
        if (!logComplete) {
            io_.err << "korvat-flash: the station log " << config_.logPath
                    << " lacks some of these outcomes: it could not be written\n";
        }
        SayCentralLeft();
        return status;
    }

    const TFlashOptions& options_;
    bool once_;  // --all
    const TStopToken& stop_;  // requested by a signal
    TFlashIo& io_;
    std::string simulatedFolder_;
    TStationDisplay display_;
    TStationLog log_;
    TProcessLauncher launcher_;
    TStationConfig config_;
    std::map<std::string, std::string> labels_;
    std::map<std::string, TEnded> ended_;
    TStationWeb web_;            // before the supervisor, which reports to it to its end
    TStationCentral central_;    // likewise: the supervisor's hooks call it
    std::string centralShown_;   // the connection's settings for a message (no password)
    TCentralUploadStatus said_;  // the connection and error the live view last said
    std::optional<TCentralUploadStatus> jsonShown_;
    std::uint64_t jsonShownAt_ = 0;
    // What the central record answered for each serial at its attempt's
    // start (a serial runs at one slot at a time: the listing refuses twins).
    std::map<std::string, TPriorUpgrade> priorsAsked_;
    std::optional<TStationSupervisor> supervisor_;
};

int RunStationFront(const TFlashOptions& options, TFlashIo& io,
                    const std::string& simulatedFolder, bool once)
{
    TStopToken stop;
    TInterruptGuard interruptGuard(stop);
    TStationFront front(options, io, simulatedFolder, once, stop);
    const int prepared = front.Prepare();
    if (prepared != FLASH_EXIT_OK) {
        return prepared;
    }
    if (once) {
        return front.RunAll();
    }
    if (!options.quiet) {
        io.err << "korvat-flash: station running; each device is upgraded once, "
               << options.settleSeconds << " s after it is plugged in. Ctrl-C stops.\n";
    }
    return front.RunStation();
}

}  // namespace

int RunAllCommand(const TFlashOptions& options, TFlashIo& io, const std::string& simulatedFolder)
{
    return RunStationFront(options, io, simulatedFolder, true);
}

int RunStationCommand(const TFlashOptions& options, TFlashIo& io,
                      const std::string& simulatedFolder)
{
    return RunStationFront(options, io, simulatedFolder, false);
}
