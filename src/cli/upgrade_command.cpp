// The upgrade: the window's "Upgrade software" from a terminal. Everything
// the device sees comes from the same core calls the window makes; this file
// only checks the image, connects, installs the terminal display and the
// tracing link, runs the headless upgrade and says what happened.

#include "cli/upgrade_command.h"

#include "app/image_analysis.h"
#include "app/process_state.h"
#include "app/programming_report.h"
#include "app/session_capture.h"
#include "app/stand_in_guard.h"
#include "app/upgrade_runner.h"
#include "app/upgrade_time_model.h"
#include "cli/auto_connect.h"
#include "cli/failure_report.h"
#include "cli/flash_image.h"
#include "cli/host_system.h"
#include "cli/interruption.h"
#include "cli/json_report.h"
#include "cli/terminal_display.h"
#include "run/run_links.h"
#include "run/trace_link.h"
#include "cli/upgrade_identity.h"
#include "cli/upgrade_steps.h"
#include "platform/utf8_path.h"
#include "image/image_digest.h"
#include "link/batch_link.h"
#include "station/outcome.h"
#include "link/com_port.h"
#include "platform/clock.h"
#include "protocol/bootloader_commands.h"
#include "protocol/request_name.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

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

// What the run tells korvat-flash, on its terminal display: each stage, and
// the device's line once its bootloader has answered (the erase is the first
// stage that changes the device); each request's address for a station
// worker's progress events; with -v each request sent again, named as it
// goes.
class TTerminalRunObserver final : public TRunObserver {
public:
    TTerminalRunObserver(TTerminalDisplay& display, const std::string& device, bool verbose)
        : display_(display), device_(device), verbose_(verbose)
    {
    }
    void StageStarted(TProgrammingStage stage) override
    {
        if (stage == TProgrammingStage::ERASE) {
            display_.Note("korvat-flash: device: " + device_ + "; bootloader version reply " +
                          VersionReplyText());
        }
        display_.SetStage(stage, StageName(stage));
    }
    void RequestAddressed(std::uint32_t address) override { display_.SetRequestAddress(address); }
    void RequestRetried(const std::vector<std::uint8_t>& payload, int attempt) override
    {
        if (verbose_) {
            display_.Note("korvat-flash: retry: " + RequestName(payload) + ", attempt " +
                          std::to_string(attempt) + " of " + std::to_string(COMMAND_ATTEMPTS));
        }
    }

private:
    TTerminalDisplay& display_;
    const std::string& device_;
    bool verbose_;
};

std::string Trimmed(std::string text)
{
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// What the steps of one upgrade share: what the user asked for, where it is
// said, and what each step found for the next.
struct TUpgradeSession {
    TUpgradeSession(const TFlashOptions& options, TFlashIo& io, const std::string& simulatedFolder,
                    TFlashReport& report, TTerminalDisplay& display, const TStopToken& stop)
        : options(options), io(io), simulatedFolder(simulatedFolder), report(report),
          display(display), stop(stop)
    {
    }

    const TFlashOptions& options;
    TFlashIo& io;
    const std::string& simulatedFolder;
    TFlashReport& report;  // filled as far as the upgrade gets
    TTerminalDisplay& display;
    const TStopToken& stop;   // requested by a signal, or the station's stop
    std::ofstream traceFile;  // open when a trace was asked for
    std::string route;        // "USB" or the port's path, once chosen
    TFlashOptions connected;  // the options with the port the route took (empty for USB)
    std::string device;       // the device's line, once connected
    std::optional<TUpgradeTimeModel> model;  // of the link connected
};

// How the run ended, as the report reads it.
struct TRunEnd {
    bool succeeded = false;
    int signal = 0;                  // the signal that stopped the run; 0 when none did
    std::string label1;              // the result text as the terminal window shows it
    std::uint64_t elapsedMicros = 0;  // the run's time on the clock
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

// The serial number the JSON report and the trace name: on USB the D2XX
// library's, on a serial port udev's, where it knows the port.
std::string ConnectedDeviceSerial(const TFlashOptions& connected)
{
    if (connected.port.empty()) {
        return UsbDeviceSerial(connected.serial);
    }
    TSerialDeviceInfo port;
    return SerialPortDetails(connected.port, &port) ? port.serialNumber : "";
}

// Opens the route to the device, and stops there when a signal came or the
// stand-in firmware lacks consent; then names the device and models the
// run on the link connected. Returns FLASH_EXIT_OK with the port open, or
// the exit status with it closed.
int Connect(TUpgradeSession& session)
{
    const TFlashOptions& options = session.options;
    std::ostream& err = session.io.err;
    if (!ConnectToDevice(session.display, options, session.simulatedFolder, &session.route, err)) {
        // A port the route chose and could not open is still where it looked.
        if (!session.route.empty() && session.route != "USB") {
            session.report.port = session.route;
        }
        CloseDevicePort();
        return session.stop.Requested() ? InterruptedExitStatus(session.stop.Reason())
                                        : FLASH_EXIT_NO_DEVICE;
    }
    // From here on the port is the one the route took (--port auto, or the
    // serial route after D2XX found nothing); empty for USB.
    session.connected = options;
    session.connected.port = session.route == "USB" ? "" : session.route;
    if (!session.connected.port.empty()) {
        session.report.port = session.connected.port;
    }
    if (session.stop.Requested()) {
        CloseDevicePort();
        err << "korvat-flash: stopped by " << InterruptionName(session.stop.Reason())
            << " before anything was sent to the device\n";
        return InterruptedExitStatus(session.stop.Reason());
    }
    // Connecting has sent only what detection and port setup send; the
    // enter-bootloader text is the first thing that could change the device.
    if (!options.allowStandIn && StandInNeedsConsent()) {
        CloseDevicePort();
        err << STAND_IN_REFUSAL;
        return FLASH_EXIT_USAGE;
    }
    session.device = DeviceIdentity(session.connected, session.simulatedFolder);
    session.display.SetTimeModel(&session.model.emplace(CurrentLinkTiming()));
    if (options.json || !options.traceFile.empty()) {
        if (const std::string serial = ConnectedDeviceSerial(session.connected); !serial.empty()) {
            session.report.deviceSerial = serial;
        }
    }
    return FLASH_EXIT_OK;
}

// Writes the trace's header. A trace that cannot be written (a full disk,
// /dev/full) is found here, before the enter-bootloader text: the user asked
// for a record of the run, and nothing has been written to the device yet.
// Returns false, the port closed, after saying so.
bool StartTrace(TUpgradeSession& session, TTraceLink& trace)
{
    const TFlashOptions& options = session.options;
    TTraceHeader header;
    header.program = FlashVersionText();
    const TImageDigest digest = ImageDigest(!options.hexFiles.empty());
    header.imageSha256 = digest.sha256 + " (" + digest.covers + ")";
    header.port = session.report.port;
    if (session.report.deviceSerial) {
        header.port += ", serial number " + *session.report.deviceSerial;
    }
    // Both routes set the same line: the COM definition, and the same rate
    // and format on the FTDI chip.
    header.line = std::string(COM_DEFINITION) + (options.fast ? ", fast link" : ", original timing");
    header.started = UtcNow();
    trace.WriteTraceHeader(header);
    if (session.traceFile.is_open() && !session.traceFile.flush()) {
        CloseDevicePort();
        session.io.err << "korvat-flash: cannot write the trace file " << options.traceFile
                       << ": nothing was sent to the device\n";
        return false;
    }
    return true;
}

// Says where the upgrade goes and runs it with the progress display.
TRunEnd Run(TUpgradeSession& session, TRunLinks& links)
{
    const TFlashOptions& options = session.options;
    if (!options.quiet) {
        session.io.err << "korvat-flash: upgrading through " << session.route
                       << (session.simulatedFolder.empty() ? "" : " (simulated device)")
                       << (options.fast ? ", fast link" : "") << "\n";
    }
    if (options.verbose) {
        DescribeLinkSettings(CurrentLinkTiming(), session.connected.port,
                             session.model->TotalMicros(), session.io.err);
    }
    session.display.Begin();
    const TUpgradeResult result = RunUpgrade();
    // The last request (the final command, or what a signal cut short) goes
    // out before the port closes, as it did byte by byte.
    links.batch.FlushWrites();
    session.display.Finish();

    TRunEnd end;
    end.succeeded = result.succeeded;
    end.signal = links.link.Refused() ? session.stop.Reason() : 0;
    end.label1 = Trimmed(session.display.label1Text);
    end.elapsedMicros = result.elapsedMicros;
    return end;
}

// Ends the trace with the outcome, closes the port, then the trace file.
// Returns whether the trace could not be written to its end.
bool CloseTraceAndPort(TUpgradeSession& session, TTraceLink& trace, const TRunEnd& end)
{
    if (end.signal != 0) {
        trace.FinishTrace('!', std::string("stopped by ") + InterruptionName(end.signal));
    } else if (end.succeeded) {
        trace.FinishTrace('=', end.label1);
    } else {
        trace.FinishTrace('!', FailureTraceText(LastProgrammingFailure()));
    }
    CloseDevicePort();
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
void RecordOutcome(TFlashReport& report, const TRunLinks& links, const TRunEnd& end)
{
    report.attempts = links.trace.LastFrameRepeats();
    report.bytesSent = links.trace.Counts().bytesSent;
    report.bytesReceived = links.trace.Counts().bytesReceived;
    if (end.signal != 0 && links.link.StoppedStage() == TProgrammingStage::ENTER_BOOTLOADER) {
        // Stopped before any request: the version check never began.
        report.step = StageName(TProgrammingStage::ENTER_BOOTLOADER);
    } else if (!end.succeeded) {
        const TProgrammingFailure& failure = LastProgrammingFailure();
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

// What a run that did not succeed left, and what to do. Returns the run's
// exit status.
int ExplainOutcome(const TUpgradeSession& session, const TRunLinks& links, const TRunEnd& end)
{
    const TFlashOptions& options = session.options;
    std::ostream& err = session.io.err;
    if (end.signal != 0) {
        DescribeInterruption(InterruptionName(end.signal), links.link.StoppedStage(),
                             links.link.EnterTextsSent(), err);
        return InterruptedExitStatus(end.signal);
    }
    if (end.succeeded) {
        return FLASH_EXIT_OK;
    }
    if (FailedBeforeTheFirstErase()) {
        // Nothing was written, whatever the reason: one status for all of them.
        if (!options.quiet && !DeviceNeverAnswered(links.trace)) {
            DescribeFailure(links.trace, err);
        }
        DescribeNothingWritten(links.trace, DevicePlace(options), err);
        return FLASH_EXIT_NO_DEVICE;
    }
    if (!options.quiet) {
        DescribeFailure(links.trace, err);
        DescribeWhatWasWritten(LastProgrammingFailure(), err);
        if (StepHasAddress(LastProgrammingFailure().step)) {
            err << "korvat-flash: the device holds no complete firmware: run the upgrade "
                   "again\n";
        }
    }
    return FLASH_EXIT_PROGRAMMING_ERROR;
}

// The run's end in the trace, the JSON report and on the terminal. Returns
// the exit status.
int Report(TUpgradeSession& session, TRunLinks& links, const TRunEnd& end)
{
    const bool traceShort = CloseTraceAndPort(session, links.trace, end);
    RecordOutcome(session.report, links, end);
    // The result line is Label1 as the terminal window shows it; with --json
    // standard output carries the JSON object alone.
    if (!session.options.json) {
        session.io.out << end.label1 << "\n" << std::flush;
    }
    const int status = ExplainOutcome(session, links, end);
    if (session.options.verbose) {
        DescribeLink(links.trace, end.elapsedMicros, session.io.err);
    }
    if (traceShort) {
        session.io.err << "korvat-flash: warning: the trace file " << session.options.traceFile
                       << " could not be written to its end: it is incomplete\n";
    }
    return status;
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

// Connects, runs and reports; *result gets the result line (Label1) once
// the upgrade ran. A capture learns a serial port's chip from udev, which
// the link does not ask.
int ConnectAndRun(TUpgradeSession& session, TScopedHooks& hooks, TSessionCapture* capture,
                  std::string* result)
{
    if (const int status = Connect(session); status != FLASH_EXIT_OK) {
        return status;
    }
    if (capture != nullptr && !session.connected.port.empty()) {
        TSerialDeviceInfo port;
        if (SerialPortDetails(session.connected.port, &port)) {
            capture->NameChip(port.description, port.serialNumber);
        }
    }
    TTerminalRunObserver observer(session.display, session.device, session.options.verbose);
    TRunLinks links(session.traceFile.is_open() ? &session.traceFile : nullptr,
                    !session.connected.port.empty(), session.stop, observer, hooks);
    if (!StartTrace(session, links.trace)) {
        return FLASH_EXIT_USAGE;
    }
    const TRunEnd end = Run(session, links);
    *result = end.label1;
    return Report(session, links, end);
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
    if (LoadFlashImage(options.hexFiles, options.lenientHex, io.err, &inputs) != FLASH_EXIT_OK) {
        io.err << "korvat-flash: nothing was sent to the device\n";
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

    TUpgradeSession session(options, io, simulatedFolder, *report, display, stop);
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
    const int status = ConnectAndRun(session, hooks, capture ? &*capture : nullptr, &result);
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
