// The upgrade: the window's "Upgrade software" from a terminal. Everything
// the device sees comes from the run (run/run_upgrade.h), which makes the
// same core calls the window makes; this file only checks what the user
// gave, turns the options into the run's request, shows the run on the
// terminal display and turns its result into words and an exit status.

#include "cli/upgrade_command.h"

#include "app/image_analysis.h"
#include "app/connected_device.h"
#include "app/process_state.h"
#include "app/programming_report.h"
#include "app/session_capture.h"
#include "app/upgrade_runner.h"
#include "app/upgrade_time_model.h"
#include "cli/route_text.h"
#include "cli/failure_report.h"
#include "cli/flash_image.h"
#include "cli/host_system.h"
#include "cli/interruption.h"
#include "cli/json_report.h"
#include "cli/station.h"
#include "cli/terminal_display.h"
#include "cli/terminal_text.h"
#include "cli/upgrade_identity.h"
#include "image/image_digest.h"
#include "platform/clock.h"
#include "platform/utf8_path.h"
#include "protocol/bootloader_commands.h"
#include "protocol/request_name.h"
#include "run/run_upgrade.h"
#include "run/upgrade_steps.h"
#include "station/downgrade_rule.h"
#include "station/outcome.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace {

// The device link's diagnostics, shown as they come with -v. The receiver
// is a plain function, so where they go is process-wide.
std::ostream* diagnosticEcho = nullptr;

void EchoDiagnostic(const char* message)
{
    if (diagnosticEcho != nullptr) {
        *diagnosticEcho << "korvat-flash: link: " << message << "\n";
    }
}

// What the user asked for, where it is said, and what the run found.
struct TUpgradeSession {
    TUpgradeSession(const TFlashOptions& options, TFlashIo& io, const std::string& simulatedFolder,
                    TFlashReport& report, TTerminalDisplay& display)
        : options(options), io(io), simulatedFolder(simulatedFolder), report(report),
          display(display)
    {
    }

    const TFlashOptions& options;
    TFlashIo& io;
    const std::string& simulatedFolder;
    TFlashReport& report;  // filled as far as the upgrade gets
    TTerminalDisplay& display;
    std::ofstream traceFile;  // open when a trace was asked for
    TSessionCapture* capture = nullptr;  // when one was asked for
    TImageRelease imageRelease;  // what the files' signatures vouched for
};

// What the run tells korvat-flash, in its words on its terminal display:
// the route, the device's line once its bootloader has answered (the erase
// is the first stage that changes the device), each stage, each request's
// address for a station worker's progress events, and with -v each request
// sent again, named as it goes.
class TFlashRunObserver final : public TRunObserver {
public:
    explicit TFlashRunObserver(TUpgradeSession& session) : session_(session) {}

    void PortFound(const TSerialDeviceInfo& device) override
    {
        SayFoundPort(device, session_.options.quiet, session_.io.err);
    }
    void RouteChosen(const TRouteChoice& choice) override
    {
        route_ = choice.route;
        SayRouteChoice(choice, session_.options.serial, session_.io.err);
    }
    void Connected(const std::string& port) override
    {
        port_ = port;
        TFlashOptions connected = session_.options;
        connected.port = port;
        device_ = DeviceIdentity(connected, session_.simulatedFolder);
        session_.display.SetTimeModel(&model_.emplace(CurrentLinkTiming()));
        // A capture learns a serial port's chip from udev, which the link
        // does not ask.
        if (session_.capture != nullptr && !port.empty()) {
            TSerialDeviceInfo details;
            if (SerialPortDetails(port, &details)) {
                session_.capture->NameChip(details.description, details.serialNumber);
            }
        }
    }
    void Starting(const std::string& port) override
    {
        const TFlashOptions& options = session_.options;
        if (!options.quiet) {
            session_.io.err << "korvat-flash: upgrading through " << route_
                            << (session_.simulatedFolder.empty() ? "" : " (simulated device)")
                            << (options.fast ? ", fast link" : "") << "\n";
        }
        if (options.verbose) {
            DescribeLinkSettings(CurrentLinkTiming(), port, model_->TotalMicros(),
                                 session_.io.err);
        }
        session_.display.Begin();
    }
    void VersionRead(const std::vector<std::uint8_t>& reply) override { versionReply_ = reply; }
    void StageStarted(TProgrammingStage stage) override
    {
        if (stage == TProgrammingStage::ERASE) {
            session_.display.Note("korvat-flash: device: " + device_ +
                                  "; bootloader version reply " + VersionReplyText(versionReply_));
        }
        session_.display.SetStage(stage, StageName(stage));
    }
    void RequestAddressed(std::uint32_t address) override
    {
        session_.display.SetRequestAddress(address);
    }
    void RequestRetried(const std::vector<std::uint8_t>& payload, int attempt) override
    {
        if (session_.options.verbose) {
            session_.display.Note("korvat-flash: retry: " + RequestName(payload) + ", attempt " +
                                  std::to_string(attempt) + " of " +
                                  std::to_string(COMMAND_ATTEMPTS));
        }
    }
    void Ended() override { session_.display.Finish(); }

private:
    TUpgradeSession& session_;
    std::string route_;   // "USB" or the port's path, once chosen
    std::string port_;    // the port connected; empty on USB
    std::string device_;  // the device's line, once connected
    std::vector<std::uint8_t> versionReply_;  // as the run told it
    std::optional<TUpgradeTimeModel> model_;  // of the link connected
};

// Shows the link's diagnostics on `err` while it lives (none with null).
class TDiagnosticEcho {
public:
    explicit TDiagnosticEcho(std::ostream* err) { diagnosticEcho = err; }
    ~TDiagnosticEcho() { diagnosticEcho = nullptr; }
    TDiagnosticEcho(const TDiagnosticEcho&) = delete;
    TDiagnosticEcho& operator=(const TDiagnosticEcho&) = delete;
};

// Everything the user gave is checked before the device is touched: the
// image's digest, that the image writes something, that the trace file can
// be written. Then the display and the link are set for this image.
// Returns FLASH_EXIT_OK, or FLASH_EXIT_USAGE after saying why not.
int CheckInput(TUpgradeSession& session, const std::vector<THexInput>& inputs)
{
    const TFlashOptions& options = session.options;
    std::ostream& err = session.io.err;
    session.report.imageSha256 = ImageDigest(!options.hexFiles.empty()).sha256;
    session.report.imageRelease = FlashImageRelease(options, session.imageRelease);
    // A station must not run with the wrong firmware: checked before any
    // port is opened.
    if (!options.expectSha256.empty() && *session.report.imageSha256 != options.expectSha256) {
        err << "korvat-flash: the image's SHA-256 is " << *session.report.imageSha256
            << ", not the expected " << options.expectSha256 << ". Nothing was sent.\n";
        return FLASH_EXIT_USAGE;
    }
    const TImageAnalysis analysis = AnalyseImage();
    if (!analysis.programPassWouldWrite) {
        err << "korvat-flash: the image holds nothing the program-memory pass would write;\n"
               "  an upgrade would only erase the device. Nothing was sent.\n";
        return FLASH_EXIT_USAGE;
    }
    if (!options.traceFile.empty()) {
        session.traceFile.open(PathFromUtf8(options.traceFile), std::ios::out | std::ios::trunc);
        if (!session.traceFile) {
            err << "korvat-flash: cannot write the trace file " << options.traceFile << "\n";
            return FLASH_EXIT_USAGE;
        }
    }
    session.display.SetTotalSteps(analysis.upgradeSteps);
    SetFastLink(options.fast);
    if (!options.quiet) {
        err << "korvat-flash: image: " << ImageIdentity(inputs) << "\n";
    }
    return FLASH_EXIT_OK;
}

// The exit status of a run, by how it ended.
int FlashExitStatus(const TRunResult& run)
{
    switch (run.outcome) {
    case TRunOutcome::SUCCEEDED: return FLASH_EXIT_OK;
    case TRunOutcome::NO_ROUTE:
        return run.stopReason != 0 ? InterruptedExitStatus(run.stopReason) : FLASH_EXIT_NO_DEVICE;
    case TRunOutcome::STOPPED_BEFORE_SENDING:
    case TRunOutcome::STOPPED: return InterruptedExitStatus(run.stopReason);
    case TRunOutcome::STAND_IN_REFUSED:
    case TRunOutcome::DEVICE_REFUSED:
    case TRunOutcome::TRACE_UNWRITABLE: return FLASH_EXIT_USAGE;
    case TRunOutcome::FAILED: break;
    }
    // Nothing was written, whatever the reason: one status for all of them.
    return FailedBeforeTheFirstErase(run) ? FLASH_EXIT_NO_DEVICE : FLASH_EXIT_PROGRAMMING_ERROR;
}

// Closes the trace file. Returns whether the trace could not be written to
// its end.
bool CloseTrace(TUpgradeSession& session)
{
    // Once the device is being written, the trace never stops the run: a
    // device left half-written would be worse than a short trace. So the
    // status stays the device's, and the user hears the trace is short.
    if (!session.traceFile.is_open()) {
        return false;
    }
    session.traceFile.flush();
    session.traceFile.close();
    return session.traceFile.fail();
}

// The run's figures, and the step it stopped at, for the JSON report.
void RecordOutcome(TFlashReport& report, const TRunResult& run)
{
    report.attempts = run.attempts;
    report.bytesSent = run.counts.bytesSent;
    report.bytesReceived = run.counts.bytesReceived;
    const bool stopped = run.outcome == TRunOutcome::STOPPED;
    if (stopped && run.stoppedStage == TProgrammingStage::ENTER_BOOTLOADER) {
        // Stopped before any request: the version check never began.
        report.step = StageName(TProgrammingStage::ENTER_BOOTLOADER);
    } else if (!run.sequenceSucceeded) {
        const TProgrammingFailure& failure = run.failure;
        report.step = FailureStepName(failure.step);
        if (StepHasAddress(failure.step)) {
            report.address = failure.address;
        }
        if (failure.step != TFailureStep::NOTHING_TO_WRITE &&
            failure.step != TFailureStep::NONE) {
            report.resultCode = failure.code;
        }
    }
}

// What a run that ran and did not succeed left, and what to do.
void ExplainOutcome(const TUpgradeSession& session, const TRunResult& run)
{
    const TFlashOptions& options = session.options;
    std::ostream& err = session.io.err;
    if (run.outcome == TRunOutcome::STOPPED) {
        DescribeInterruption(InterruptionName(run.stopReason), run, err);
        return;
    }
    if (run.outcome == TRunOutcome::SUCCEEDED) {
        return;
    }
    if (FailedBeforeTheFirstErase(run)) {
        if (!options.quiet && !DeviceNeverAnswered(run)) {
            DescribeFailure(run, err);
        }
        DescribeNothingWritten(run, DevicePlace(options), err);
        return;
    }
    if (!options.quiet) {
        DescribeFailure(run, err);
        DescribeWhatWasWritten(run.failure, err);
        if (StepHasAddress(run.failure.step)) {
            err << "korvat-flash: the device holds no complete firmware: run the upgrade "
                   "again\n";
        }
    }
}

// What a run that ended before its first byte says.
void ExplainRefusal(const TUpgradeSession& session, const TRunResult& run)
{
    std::ostream& err = session.io.err;
    switch (run.outcome) {
    case TRunOutcome::STOPPED_BEFORE_SENDING:
        err << "korvat-flash: stopped by " << InterruptionName(run.stopReason)
            << " before anything was sent to the device\n";
        break;
    case TRunOutcome::STAND_IN_REFUSED: err << STAND_IN_REFUSAL; break;
    case TRunOutcome::DEVICE_REFUSED:
        err << "korvat-flash: the device " << TerminalText(run.deviceSerial.value_or(""))
            << " is refused: " << TerminalText(run.refusal) << ". Nothing was written.\n";
        break;
    case TRunOutcome::TRACE_UNWRITABLE:
        err << "korvat-flash: cannot write the trace file " << session.options.traceFile
            << ": nothing was sent to the device\n";
        break;
    default: break;
    }
}

// The run's end in the JSON report and on the terminal. Returns the exit
// status.
int Report(TUpgradeSession& session, const TRunResult& run)
{
    // A port the route chose, and even one it could not open, is where it
    // looked.
    if (!run.route.route.empty() && run.route.route != "USB") {
        session.report.port = run.route.route;
    }
    if (run.deviceSerial) {
        session.report.deviceSerial = run.deviceSerial;
    }
    const int status = FlashExitStatus(run);
    const bool ran = run.outcome == TRunOutcome::SUCCEEDED ||
                     run.outcome == TRunOutcome::STOPPED || run.outcome == TRunOutcome::FAILED;
    if (!ran) {
        ExplainRefusal(session, run);
        return status;
    }
    const bool traceShort = CloseTrace(session);
    RecordOutcome(session.report, run);
    // The result line is Label1 as the terminal window shows it; with --json
    // standard output carries the JSON object alone.
    if (!session.options.json) {
        session.io.out << run.resultText << "\n" << std::flush;
    }
    ExplainOutcome(session, run);
    if (session.options.verbose) {
        DescribeLink(run.counts, run.elapsedMicros, session.io.err);
    }
    if (traceShort) {
        session.io.err << "korvat-flash: warning: the trace file " << session.options.traceFile
                       << " could not be written to its end: it is incomplete\n";
    }
    return status;
}

// The downgrade rule for a single upgrade: the station log's word at its
// default place, when there is one; a log that cannot be read refuses.
std::string RefuseOlderRelease(const TImageRelease& image, const std::string& serial)
{
    const std::string path = DefaultStationLogPath();
    std::error_code unknown;
    if (path.empty() || !std::filesystem::exists(PathFromUtf8(path), unknown)) {
        return "";
    }
    TStationLog log;
    if (const TDone opened = log.OpenForReading(path); !opened) {
        return "the station log " + path + " cannot be read to know its releases (" +
               opened.Problem().Text() + ")";
    }
    std::string why;
    const std::optional<std::string> newer = NewerReleaseOnRecord(log, serial, image, {}, &why);
    return !why.empty() ? why : newer ? DowngradeRefusal(*newer, image) : "";
}

// The run korvat-flash's options ask for.
TRunRequest RunRequest(TUpgradeSession& session)
{
    const TFlashOptions& options = session.options;
    TRunRequest request;
    request.route = RouteRequestOf(options, session.simulatedFolder);
    request.window = &session.display;
    request.trace = session.traceFile.is_open() ? &session.traceFile : nullptr;
    request.traceHeader.program = FlashVersionText();
    const TImageDigest digest = ImageDigest(!options.hexFiles.empty());
    request.traceHeader.imageSha256 = digest.sha256 + " (" + digest.covers + ")";
    request.place = session.report.port;
    request.fast = options.fast;
    request.allowStandIn = options.allowStandIn;
    request.imageRelease = session.report.imageRelease;
    if (!request.imageRelease.keyId.empty() && !options.allowDowngrade && !options.workerEvents) {
        request.refuseDevice = [image = request.imageRelease](const std::string& serial) {
            return RefuseOlderRelease(image, serial);
        };
    }
    request.wantDeviceSerial = options.json || !options.traceFile.empty();
    request.stopName = [](int reason) { return std::string(InterruptionName(reason)); };
    return request;
}

// Connects, runs and reports; *result gets the result line (Label1) once
// the upgrade ran.
int ConnectAndRun(TUpgradeSession& session, const TStopToken& stop, std::string* result)
{
    if (!session.simulatedFolder.empty() && session.options.port.empty() &&
        !SimulatedLibraryLoaded(session.simulatedFolder, session.io.err)) {
        ResetLinkState();
        return stop.Requested() ? InterruptedExitStatus(stop.Reason()) : FLASH_EXIT_NO_DEVICE;
    }
    TFlashRunObserver observer(session);
    const TRunResult run = UpgradeDevice(RunRequest(session), observer, stop);
    if (run.outcome == TRunOutcome::SUCCEEDED || run.outcome == TRunOutcome::STOPPED ||
        run.outcome == TRunOutcome::FAILED) {
        *result = run.resultText;
    }
    return Report(session, run);
}

// The options that decide which calls the session makes, for the capture's
// header: a replay runs with the same ones.
std::vector<std::string> CaptureArguments(const TFlashOptions& options)
{
    std::vector<std::string> words;
    for (const std::string& file : options.hexFiles) {
        words.insert(words.end(), {"--hex", file});
    }
    if (options.lenientHex) words.push_back("--lenient-hex");
    if (!options.port.empty()) words.insert(words.end(), {"--port", options.port});
    if (options.simulate) words.push_back("--simulate");
    if (!options.serial.empty()) words.insert(words.end(), {"--serial", options.serial});
    if (options.fast) words.push_back("--fast");
    return words;
}

// The upgrade itself: checks what the user gave, connects, runs and reports,
// each step ending the command when it cannot go on. Fills *report as far as
// it gets.
int Upgrade(const TFlashOptions& options, TFlashIo& io, const std::string& simulatedFolder,
            TFlashReport* report)
{
    // The files are read before the guard is installed: reading a FIFO waits
    // for its writer, and a signal then must end the process as usual, since
    // nothing has been sent and nothing needs closing.
    std::vector<THexInput> inputs;
    if (const TDone loaded = LoadFlashImage(options.hexFiles, options.lenientHex, io.err, &inputs);
        !loaded) {
        SayImageProblem(loaded.Problem(), io.err);
        io.err << "korvat-flash: nothing was sent to the device\n";
        return FLASH_EXIT_USAGE;
    }
    TResult<TImageRelease> release =
        CheckFlashSignatures(inputs, options.signatureFiles, options.trustedKeys);
    if (!release) {
        SaySignatureRefusal(release.Problem(), io.err);
        return FLASH_EXIT_USAGE;
    }
    // Installed before anything can reach the device, so a signal at any
    // point below ends the command through its own exits rather than
    // killing it mid-write.
    TStopToken stop;
    TInterruptGuard interruptGuard(stop);
    TTerminalDisplay display(io.err, io.errIsTerminal, options.quiet,
                             [] { return TerminalColumns(); });
    if (options.workerEvents) {
        display.SetEventStream(&io.out);
        WatchStationForStop();
    }
    TScopedHooks hooks;
    hooks.InstallWindow(&display);
    hooks.InstallDiagnostics(EchoDiagnostic);
    const TDiagnosticEcho echo(options.verbose ? &io.err : nullptr);

    TUpgradeSession session(options, io, simulatedFolder, *report, display);
    session.imageRelease = std::move(release.Value());
    if (const int status = CheckInput(session, inputs); status != FLASH_EXIT_OK) {
        return status;
    }
    std::optional<TSessionCapture> capture;
    if (!options.captureFile.empty()) {
        capture.emplace(TSessionCaptureRequest{options.captureFile, FlashVersionText(),
                                               CaptureArguments(options),
                                               *session.report.imageSha256,
                                               options.captureMaskSerial});
        if (!capture->Open()) {
            io.err << "korvat-flash: cannot write the capture file " << options.captureFile
                   << "\n";
            return FLASH_EXIT_USAGE;
        }
    }
    std::string result;
    session.capture = capture ? &*capture : nullptr;
    const int status = ConnectAndRun(session, stop, &result);
    if (capture) {
        capture->SetOutcome("exit " + std::to_string(status) + (result.empty() ? "" : ": " + result));
        if (capture->Failed()) {
            io.err << "korvat-flash: warning: the capture file " << options.captureFile
                   << " could not be written to its end: it is incomplete\n";
        }
    }
    return status;
}

TOutcome OutcomeOfStatus(int status)
{
    switch (status) {
    case FLASH_EXIT_OK: return TOutcome::SUCCESS;
    case FLASH_EXIT_PROGRAMMING_ERROR: return TOutcome::PROGRAMMING_ERROR;
    case FLASH_EXIT_NO_DEVICE: return TOutcome::NO_DEVICE;
    case FLASH_EXIT_USAGE: return TOutcome::BAD_INPUT;
    default: return TOutcome::INTERRUPTED;
    }
}

}  // namespace

int RunUpgradeCommand(const TFlashOptions& options, TFlashIo& io,
                      const std::string& simulatedFolder)
{
    const std::uint64_t start = NowMicros();
    TFlashReport report;
    report.port = options.port.empty()
                      ? (simulatedFolder.empty() ? "USB" : "USB (simulated device)")
                      : options.port;
    const int status = Upgrade(options, io, simulatedFolder, &report);
    if (options.json) {
        report.result = OutcomeOfStatus(status);
        report.exitCode = status;
        report.durationMicros = NowMicros() - start;
        io.out << FormatJsonReport(report) << std::flush;
    }
    return status;
}
