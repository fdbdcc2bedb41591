// korvat-flash --all and station: the front end over the station's session
// (cli/station.h, station/station_session.h).

#include "cli/station.h"

#include "cli/flash_image.h"
#include "cli/host_system.h"
#include "cli/interruption.h"
#include "cli/station_display.h"
#include "web/station_web.h"
#include "platform/clock.h"
#include "platform/host_info.h"
#include "platform/json_text.h"
#include "run/stop_token.h"
#include "station/station_session.h"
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
    // What a signed image's attempt wrote, as its journal row exports it; an
    // unsigned one's line is as it always was.
    if (AttemptIsSigned(r)) {
        for (const TAttemptColumn* column : {FindAttemptColumn("image_release"),
                                             FindAttemptColumn("image_key_id"),
                                             FindAttemptColumn("downgraded_from")}) {
            line[column->name] = AttemptValueJson(column->get(r));
        }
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

// What heads the table of a station that holds keys: "release
// korvat-firmware 1V04, key 0123456789ABCDEF; trusted keys 0123456789ABCDEF";
// empty for one without keys.
std::string SigningHeading(const TStationConfig& config)
{
    const TImageRelease& image = config.imageRelease;
    if (image.keyId.empty() && config.trustedKeyIds.empty()) {
        return "";
    }
    std::string keys;
    for (const std::string& id : config.trustedKeyIds) {
        keys += (keys.empty() ? "" : ", ") + id;
    }
    return "release " + (image.release.empty() ? "-" : image.release) + ", key " +
           (image.keyId.empty() ? "-" : image.keyId) + "; trusted keys " +
           (keys.empty() ? "-" : keys);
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

// What korvat-flash asks of the session: its options, as the station takes
// them.
TStationRequest StationRequest(const TFlashOptions& options, const std::string& simulatedFolder,
                               bool once, const TImageRelease& imageRelease)
{
    TStationRequest request;
    request.once = once;
    request.hexFiles = options.hexFiles;
    request.lenientHex = options.lenientHex;
    request.expectSha256 = options.expectSha256;
    request.imageRelease = FlashImageRelease(options, imageRelease);
    request.signatureFiles = options.signatureFiles;
    request.trustedKeys = options.trustedKeys;
    request.ports = options.ports;
    request.slotsFile = options.slotsFile;
    request.logPath = options.logPath.empty() ? DefaultStationLogPath() : options.logPath;
    request.logAllowNetwork = options.logAllowNetwork;
    request.stationName = options.stationName;
    request.central = options.central;
    request.settleSeconds = options.settleSeconds;
    request.silenceLimitSeconds = options.silenceLimitSeconds;
    request.programVersion = FlashVersionText();
    request.simulate = !simulatedFolder.empty();
    request.fast = options.fast;
    request.allowStandIn = options.allowStandIn;
    request.allowDowngrade = options.allowDowngrade;
    request.trustedKeyIds = FlashTrustedKeyIds(options);
    request.stoppedExitStatus = InterruptedExitStatus;
    request.stopEndsProcess = SystemEndsProcessAfter;
    return request;
}

// The exit status of each way a session ends (cli/station.h).
int StationExitStatus(const TStationSummary& summary)
{
    switch (summary.End()) {
    case TStationEnd::DONE: return FLASH_EXIT_OK;
    case TStationEnd::NO_TARGETS: return FLASH_EXIT_NO_DEVICE;
    case TStationEnd::SOME_FAILED: return FLASH_EXIT_PROGRAMMING_ERROR;
    case TStationEnd::LOG_INCOMPLETE: return FLASH_EXIT_LOG_INCOMPLETE;
    case TStationEnd::STOPPED: return InterruptedExitStatus(summary.stopReason);
    }
    return FLASH_EXIT_PROGRAMMING_ERROR;
}

// --json's last object. `error`, when not empty, says why the run ended
// before any device.
std::string SummaryJson(const TStationSummary& session, int status, const std::string& error = "")
{
    // A stop is neither a success nor a failure: its own count.
    TJson summary = {
        {"summary", true},
        {"devices", session.Devices()},
        {"succeeded", session.Tally(TOutcomeTally::SUCCEEDED)},
        {"failed", session.Tally(TOutcomeTally::FAILED)},
        {"refused", session.Count(TOutcome::REFUSED)},
        {"stopped", session.Tally(TOutcomeTally::STOPPED)},
        {"exit_code", status},
        {"image_sha256", session.imageSha256},
        {"log", session.logPath},
        {"log_complete", session.logComplete},
    };
    if (session.central) {
        summary["central_waiting"] = session.central->waiting;
        summary["central_error"] = TextOrNull(session.central->lastError);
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

// The session's observer: the live view, the result lines and --json's
// objects, and what the session reports said in korvat-flash's words.
class TStationFront final : public TStationSessionObserver {
public:
    TStationFront(const TFlashOptions& options, TFlashIo& io, const std::string& simulatedFolder,
                  bool once, const TStopToken& stop, const TImageRelease& imageRelease)
        : options_(options),
          once_(once),
          stop_(stop),
          io_(io),
          display_(io.err, io.errIsTerminal, options.quiet, [] { return TerminalColumns(); }),
          session_(StationRequest(options, simulatedFolder, once, imageRelease), *this,
                   launcher_),
          centralShown_(options.central.empty() ? "" : TStationCentral::Shown(options.central))
    {
    }

    // Opens the session over the image already loaded, its files'
    // signatures checked, and starts the page. Returns FLASH_EXIT_OK or the
    // status to end with, having said why.
    int Open()
    {
        if (const TDone opened = session_.Open(); !opened) {
            Refuse(opened.Problem());
            return FLASH_EXIT_USAGE;
        }
        // The page is bad configuration like a bad log: said before any
        // device is touched.
        if (!options_.http.empty()) {
            if (const TDone started = web_.Start(options_.http, session_.Config(), session_.Log());
                !started) {
                const TProblem& problem = started.Problem();
                io_.err << "korvat-flash: --http"
                        << (problem.what.empty() ? "" : " " + problem.what) << ": "
                        << problem.why << "\n  No device was touched.\n";
                return FLASH_EXIT_USAGE;
            }
            if (web_.Public()) {
                io_.err << "korvat-flash: warning: the station's page at " << options_.http
                        << " is readable by anyone who can reach the port\n";
            }
        }
        if (web_.Port() != 0 && !options_.quiet) {
            io_.err << "korvat-flash: the station's page is at http://" << WebHost() << ":"
                    << web_.Port() << "/\n";
        }
        return FLASH_EXIT_OK;
    }

    // Runs the session until it is done and says how it went.
    int Run()
    {
        const TStationSummary summary = session_.Run(stop_);
        // The table's last line shows what is left; the connection the
        // upload closed is no news.
        if (session_.Central().Started()) {
            display_.SetStatusLine(CentralGlance(session_.Central().Status(), centralShown_),
                                   false);
        }
        const int status = StationExitStatus(summary);
        if (summary.noTargets) {
            if (options_.json) {
                io_.out << SummaryJson(summary, status) << std::flush;
            }
            SayCentralLeft(summary);
            return status;
        }
        display_.Redraw(NowMicros(), true);
        if (once_) {
            SayEnded(summary, status);
        }
        SayCentralLeft(summary);
        return status;
    }

    void Opened(const TStationOpened& opened) override
    {
        display_.SetHeading(SigningHeading(session_.Config()));
        if (options_.quiet) {
            return;
        }
        io_.err << "korvat-flash: image " << opened.imageName << ", SHA-256 "
                << opened.imageSha256 << "\nkorvat-flash: station log " << opened.logPath
                << "\n";
        if (opened.cutOff > 0) {
            io_.err << "korvat-flash: " << opened.cutOff
                    << " attempt(s) left running by a station that ended are now marked "
                       "\"cut off\" in the log\n";
        }
    }

    void CentralStarted(const std::optional<TProblem>& unreachable) override
    {
        if (unreachable) {
            io_.err << "korvat-flash: " << unreachable->what << ": " << OneLine(unreachable->why)
                    << "; " << unreachable->advice << "\n";
        }
        // What the warning said is not said again.
        said_ = session_.Central().Status();
        ShowCentral(NowMicros());
    }

    void NoTargets() override
    {
        io_.err << "korvat-flash: no device found"
                << (options_.ports.empty() ? " on USB or on a serial port" : " on the ports given")
                << "\n";
    }

    void Stopping(int reason, int running) override
    {
        display_.Note("korvat-flash: " + std::string(InterruptionName(reason)) + ": " +
                      std::to_string(running) +
                      " running upgrade(s) stop at their next safe stop; nothing new starts");
    }

    void Turned() override
    {
        web_.Tick();
        ShowCentral(NowMicros());
        display_.Redraw(NowMicros(), false);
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
        if (!end.slot.againWhere.empty()) {
            ended.prior = session_.CentralPrior(end.slot.serial);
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

    // A problem that kept the session from opening, with what korvat-flash's
    // options can do about it.
    void Refuse(const TProblem& problem)
    {
        std::string text = problem.Text();
        switch (static_cast<TStationFault>(problem.kind)) {
        case TStationFault::IMAGE_DIGEST:
            io_.err << "korvat-flash: " << problem.what << ". No device was touched.\n";
            return;
        case TStationFault::SLOTS: io_.err << "korvat-flash: " << problem.why << "\n"; return;
        case TStationFault::NO_LOG_PATH: text += " (set HOME or give --log)"; break;
        case TStationFault::LOG_PLACE:
            text += ";\n  keep the log on a local disk (--log PATH), or give --log-allow-network "
                    "if this filesystem locks safely";
            break;
        case TStationFault::LOG_OPEN:
            // The log's advice, in terms of korvat-flash's option.
            text += "; give --log a file in a folder that exists and that you can write to";
            break;
        case TStationFault::CENTRAL:
            text = problem.what + ": " + OneLine(problem.why);
            io_.err << "korvat-flash: " << text << "\n  central record: " << centralShown_
                    << "\n  No device was touched.\n";
            SayRefusalJson(text);
            return;
        case TStationFault::NONE: break;
        }
        io_.err << "korvat-flash: " << text << "\n  Nothing is upgraded without a record.\n";
        SayRefusalJson(text);
    }

    void SayRefusalJson(const std::string& text)
    {
        if (options_.json) {
            io_.out << SummaryJson(session_.Summary(), FLASH_EXIT_USAGE, text) << std::flush;
        }
    }

    // The upload's state: the table's last line, a line in a pipe when the
    // connection or the error changed, and --json's object when it changed
    // (a mere count at most every CENTRAL_JSON_MICROS).
    void ShowCentral(std::uint64_t now)
    {
        if (!session_.Central().Started()) {
            return;
        }
        const TCentralUploadStatus status = session_.Central().Status();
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

    void SayCentralLeft(const TStationSummary& summary)
    {
        const std::int64_t waiting = summary.central ? summary.central->waiting : 0;
        if (waiting > 0) {
            io_.err << "korvat-flash: " << waiting
                    << " attempt(s) wait for the central record; the next station start "
                       "uploads them\n";
        }
    }

    // --all's end: every device's line (or --json's summary), then the count.
    void SayEnded(const TStationSummary& summary, int status)
    {
        if (options_.json) {
            io_.out << SummaryJson(summary, status) << std::flush;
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
            const int stopped = summary.Tally(TOutcomeTally::STOPPED);
            io_.err << "korvat-flash: " << summary.Count(TOutcome::SUCCESS) << " of "
                    << summary.Devices() << " devices upgraded"
                    << (stopped > 0 ? ", " + std::to_string(stopped) + " stopped" : "")
                    << "; log " << summary.logPath << "\n";
        }
        if (!summary.logComplete) {
            io_.err << "korvat-flash: the station log " << summary.logPath
                    << " lacks some of these outcomes: it could not be written\n";
        }
    }

    const TFlashOptions& options_;
    bool once_;  // --all
    const TStopToken& stop_;  // requested by a signal
    TFlashIo& io_;
    TStationDisplay display_;
    TProcessLauncher launcher_;  // before the session, which starts its workers
    TStationWeb web_;            // fed by the observer calls; reads the session's log at its start
    TStationSession session_;
    std::map<std::string, TEnded> ended_;
    std::string centralShown_;   // the connection's settings for a message (no password)
    TCentralUploadStatus said_;  // the connection and error the live view last said
    std::optional<TCentralUploadStatus> jsonShown_;
    std::uint64_t jsonShownAt_ = 0;
};

int RunStationFront(const TFlashOptions& options, TFlashIo& io,
                    const std::string& simulatedFolder, bool once)
{
    TStopToken stop;
    TInterruptGuard interruptGuard(stop);
    // The image and its files' signatures, before any device is looked for.
    std::vector<THexInput> inputs;
    if (const TDone loaded = LoadFlashImage(options.hexFiles, options.lenientHex, io.err, &inputs);
        !loaded) {
        SayImageProblem(loaded.Problem(), io.err);
        return FLASH_EXIT_USAGE;
    }
    const TResult<TImageRelease> release =
        CheckFlashSignatures(inputs, options.signatureFiles, options.trustedKeys);
    if (!release) {
        SaySignatureRefusal(release.Problem(), io.err);
        return FLASH_EXIT_USAGE;
    }
    TStationFront front(options, io, simulatedFolder, once, stop, release.Value());
    const int opened = front.Open();
    if (opened != FLASH_EXIT_OK) {
        return opened;
    }
    if (!once && !options.quiet) {
        io.err << "korvat-flash: station running; each device is upgraded once, "
               << options.settleSeconds << " s after it is plugged in. Ctrl-C stops.\n";
    }
    return front.Run();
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
