// The upgrade: the window's "Upgrade software" from a terminal. Everything
// the device sees comes from the same core calls the window makes; this file
// only checks the image, connects, installs the terminal display and the
// tracing link, runs the headless upgrade and says what happened.

#include "cli/flash_commands.h"

#include "app/device_details.h"
#include "app/image_analysis.h"
#include "app/process_state.h"
#include "app/programming_report.h"
#include "app/stand_in_guard.h"
#include "app/upgrade_runner.h"
#include "app/upgrade_time_model.h"
#include "cli/host_system.h"
#include "cli/interruption.h"
#include "cli/json_report.h"
#include "cli/terminal_display.h"
#include "cli/trace_link.h"
#include "cli/upgrade_connection.h"
#include "image/image_digest.h"
#include "link/com_port.h"
#include "platform/clock.h"
#include "platform/d2xx_types.h"
#include "protocol/bootloader_commands.h"
#include "protocol/result_codes.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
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

// Tells the display and the interruptible link of each stage, and puts the
// device's line on the display once its bootloader has answered: the erase
// is the first stage that changes the device.
class TStageWatch final : public TProgrammingObserver {
public:
    TStageWatch(TTerminalDisplay& display, TInterruptibleLink& link, std::string device)
        : display_(display), link_(link), device_(std::move(device))
    {
    }
    void StageStarted(TProgrammingStage stage) override
    {
        link_.StageStarted(stage);
        if (stage == TProgrammingStage::ERASE) {
            display_.Note("korvat-flash: device: " + device_ + "; bootloader version reply " +
                          VersionReplyText());
        }
        display_.SetStage(stage, StageName(stage));
    }

private:
    TTerminalDisplay& display_;
    TInterruptibleLink& link_;
    std::string device_;
};

// With -v, each request sent again is named as it goes: the trace link
// recognises the frames, this link watches its count after each byte.
bool IsEnterText(const std::vector<std::uint8_t>& payload)
{
    return std::equal(payload.begin(), payload.end(), std::begin(ENTER_BOOTLOADER_TEXT),
                      std::end(ENTER_BOOTLOADER_TEXT));
}

class TRetryEcho final : public TByteLink {
public:
    TRetryEcho(TTraceLink& trace, TTerminalDisplay& display, bool on)
        : trace_(trace), display_(display), on_(on)
    {
    }
    int WriteByte(TComHandle port, std::uint8_t value) override
    {
        const int result = trace_.WriteByte(port, value);
        if (on_ && trace_.Counts().framesSent != frames_) {
            frames_ = trace_.Counts().framesSent;
            // The enter-bootloader text goes out ten times by design; only a
            // request sent again is a retry.
            if (trace_.LastFrameRepeats() > 1 && !IsEnterText(trace_.LastFramePayload())) {
                display_.Note("korvat-flash: retry: " + RequestName(trace_.LastFramePayload()) +
                              ", attempt " + std::to_string(trace_.LastFrameRepeats()) + " of " +
                              std::to_string(COMMAND_ATTEMPTS));
            }
        }
        return result;
    }
    int ReadByte(TComHandle port, std::uint8_t* value) override
    {
        return trace_.ReadByte(port, value);
    }
    long WriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count) override
    {
        const long result = trace_.WriteRaw(port, data, count);
        frames_ = trace_.Counts().framesSent;
        return result;
    }
    int DrainUntilQuiet(TComHandle port) override { return trace_.DrainUntilQuiet(port); }

private:
    TTraceLink& trace_;
    TTerminalDisplay& display_;
    bool on_;
    std::uint64_t frames_ = 0;
};

std::string Trimmed(std::string text)
{
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// The serial number of the device the upgrade talks to over USB: the one
// asked for, else that of the first attached device described as the target
// (the one the detection tick opens). Empty when the library tells none.
std::string UsbDeviceSerial(const TFlashOptions& options)
{
    if (!options.serial.empty()) {
        return options.serial;
    }
    DWORD count = 0;
    if (!DeviceListingAvailable() || BuildDeviceList(&count) != 0) {
        return "";
    }
    for (DWORD index = 0; index < count; ++index) {
        TDeviceDetails details;
        if (ReadDeviceDetails(index, &details) && IsTargetDescription(details.description)) {
            return details.serialNumber;
        }
    }
    return "";
}

const char* FailureStepName(TFailureStep step)
{
    switch (step) {
    case TFailureStep::NONE: return "unrecorded";
    case TFailureStep::VERSION: return "version";
    case TFailureStep::ERASE: return "erase";
    case TFailureStep::PROGRAM_WRITE: return "program write";
    case TFailureStep::EEPROM_WRITE: return "EEPROM write";
    case TFailureStep::NOTHING_TO_WRITE: return "nothing to write";
    }
    return "unrecorded";
}

// The trace's last line for a failed run: step, address and result code.
std::string FailureTraceText(const TProgrammingFailure& failure)
{
    std::string text = std::string("Programming error at ") + FailureStepName(failure.step);
    if (failure.step == TFailureStep::ERASE || failure.step == TFailureStep::PROGRAM_WRITE ||
        failure.step == TFailureStep::EEPROM_WRITE) {
        char address[16];
        std::snprintf(address, sizeof address, " 0x%06X", static_cast<unsigned>(failure.address));
        text += address;
    }
    if (failure.step == TFailureStep::VERSION && failure.code >= 0) {
        text += ": the reply held " + ByteCount(failure.code);
    } else if (failure.step != TFailureStep::NOTHING_TO_WRITE) {
        text += std::string(": ") + ResultCodeName(failure.code) + " (" +
                std::to_string(failure.code) + ")";
    }
    return text;
}

// The upgrade itself; fills *report as far as it gets.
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
    TInterruptGuard interruptGuard;
    TTerminalDisplay display(io.err, io.errIsTerminal, options.quiet,
                             [] { return TerminalColumns(); });
    if (options.workerEvents) {
        display.SetEventStream(&io.out);
    }
    TScopedHooks hooks;
    hooks.InstallWindow(&display);
    hooks.InstallDiagnostics(EchoDiagnostic);
    struct TEchoOff {
        ~TEchoOff() { diagnosticEcho = nullptr; }
    } echoOff;
    if (options.verbose) {
        diagnosticEcho = &io.err;
    }

    // Everything the user gave is checked before the device is touched.
    report->imageSha256 = ImageDigest(!options.hexFiles.empty()).sha256;
    // A station must not run with the wrong firmware: checked before any
    // port is opened.
    if (!options.expectSha256.empty() && *report->imageSha256 != options.expectSha256) {
        io.err << "korvat-flash: the image's SHA-256 is " << *report->imageSha256
               << ", not the expected " << options.expectSha256 << ". Nothing was sent.\n";
        return FLASH_EXIT_USAGE;
    }
    const TImageAnalysis analysis = AnalyseImage();
    if (!analysis.programPassWouldWrite) {
        io.err << "korvat-flash: the image holds nothing the program-memory pass would write;\n"
                  "  an upgrade would only erase the device. Nothing was sent.\n";
        return FLASH_EXIT_USAGE;
    }
    std::ofstream traceFile;
    if (!options.traceFile.empty()) {
        traceFile.open(options.traceFile, std::ios::out | std::ios::trunc);
        if (!traceFile) {
            io.err << "korvat-flash: cannot write the trace file " << options.traceFile << "\n";
            return FLASH_EXIT_USAGE;
        }
    }
    display.SetTotalSteps(analysis.upgradeSteps);
    SetFastLink(options.fast);
    if (!options.quiet) {
        io.err << "korvat-flash: image: " << ImageIdentity(inputs) << "\n";
    }

    std::string route;
    if (!ConnectToDevice(display, options, simulatedFolder, &route, io.err)) {
        // A port the route chose and could not open is still where it looked.
        if (!route.empty() && route != "USB") {
            report->port = route;
        }
        CloseDevicePort();
        return CaughtSignal() != 0 ? InterruptedExitStatus(CaughtSignal()) : FLASH_EXIT_NO_DEVICE;
    }
    // From here on the port is the one the route took (--port auto, or the
    // serial route after D2XX found nothing); empty for USB.
    TFlashOptions connected = options;
    connected.port = route == "USB" ? "" : route;
    if (!connected.port.empty()) {
        report->port = connected.port;
    }
    if (CaughtSignal() != 0) {
        CloseDevicePort();
        io.err << "korvat-flash: stopped by " << InterruptionName(CaughtSignal())
               << " before anything was sent to the device\n";
        return InterruptedExitStatus(CaughtSignal());
    }
    // Connecting has sent only what detection and port setup send; the
    // enter-bootloader text is the first thing that could change the device.
    if (!options.allowStandIn && StandInNeedsConsent()) {
        CloseDevicePort();
        io.err << STAND_IN_REFUSAL;
        return FLASH_EXIT_USAGE;
    }
    const std::string device = DeviceIdentity(connected, simulatedFolder);
    const TUpgradeTimeModel model(CurrentLinkTiming());
    display.SetTimeModel(&model);
    if (options.json || !options.traceFile.empty()) {
        // On a serial port udev knows the USB serial number, where it knows the port.
        TSerialDeviceInfo port;
        const std::string serial = connected.port.empty() ? UsbDeviceSerial(connected)
                                   : SerialPortDetails(connected.port, &port) ? port.serialNumber
                                                                              : "";
        if (!serial.empty()) {
            report->deviceSerial = serial;
        }
    }

    TTraceLink trace(traceFile.is_open() ? &traceFile : nullptr);
    // A serial port takes a frame in one write: one system call a frame
    // instead of one a byte, the same bytes on the wire.
    trace.BatchWrites(!connected.port.empty());
    TRetryEcho retries(trace, display, options.verbose);
    TInterruptibleLink link(retries);
    hooks.InstallLink(&link);
    TStageWatch stages(display, link, device);
    hooks.InstallObserver(&stages);
    TInterruptibleClock interruptibleClock(CurrentClock());
    TScopedClock scopedClock(interruptibleClock);
    TTraceHeader header;
    header.program = FlashVersionText();
    const TImageDigest digest = ImageDigest(!options.hexFiles.empty());
    header.imageSha256 = digest.sha256 + " (" + digest.covers + ")";
    header.port = report->port;
    if (report->deviceSerial) {
        header.port += ", serial number " + *report->deviceSerial;
    }
    // Both routes set the same line: the COM definition, and the same rate
    // and format on the FTDI chip.
    header.line = std::string(COM_DEFINITION) + (options.fast ? ", fast link" : ", original timing");
    header.started = UtcNow();
    trace.WriteTraceHeader(header);
    // A trace that cannot be written (a full disk, /dev/full) is found here,
    // before the enter-bootloader text: the user asked for a record of the
    // run, and nothing has been written to the device yet.
    if (traceFile.is_open() && !traceFile.flush()) {
        CloseDevicePort();
        io.err << "korvat-flash: cannot write the trace file " << options.traceFile
               << ": nothing was sent to the device\n";
        return FLASH_EXIT_USAGE;
    }

    if (!options.quiet) {
        io.err << "korvat-flash: upgrading through " << route
               << (simulatedFolder.empty() ? "" : " (simulated device)")
               << (options.fast ? ", fast link" : "") << "\n";
    }
    if (options.verbose) {
        DescribeLinkSettings(CurrentLinkTiming(), connected.port, model.TotalMicros(), io.err);
    }
    display.Begin();
    const TUpgradeResult result = RunUpgrade();
    // The last request (the final command, or what a signal cut short) goes
    // out before the port closes, as it did byte by byte.
    trace.FlushWrites();
    display.Finish();

    const bool success = result.succeeded;
    const std::string label1 = Trimmed(display.label1Text);
    const TProgrammingFailure& failure = LastProgrammingFailure();
    const int caught = CaughtSignal();
    const bool interrupted = caught != 0 && link.Refused();
    if (interrupted) {
        trace.FinishTrace('!', std::string("stopped by ") + InterruptionName(caught));
    } else if (success) {
        trace.FinishTrace('=', label1);
    } else {
        trace.FinishTrace('!', FailureTraceText(failure));
    }
    CloseDevicePort();
    // Once the device is being written, the trace never stops the run: a
    // device left half-written would be worse than a short trace. So the
    // status stays the device's, and the user hears the trace is short.
    bool traceShort = false;
    if (traceFile.is_open()) {
        traceFile.flush();
        traceFile.close();
        traceShort = traceFile.fail();
    }
    report->attempts = trace.LastFrameRepeats();
    report->bytesSent = trace.Counts().bytesSent;
    report->bytesReceived = trace.Counts().bytesReceived;
    if (interrupted && link.StoppedStage() == TProgrammingStage::ENTER_BOOTLOADER) {
        // Stopped before any request: the version check never began.
        report->step = "enter bootloader";
    } else if (!success) {
        report->step = FailureStepName(failure.step);
        if (failure.step == TFailureStep::ERASE || failure.step == TFailureStep::PROGRAM_WRITE ||
            failure.step == TFailureStep::EEPROM_WRITE) {
            report->address = failure.address;
        }
        if (failure.step != TFailureStep::NOTHING_TO_WRITE &&
            failure.step != TFailureStep::NONE) {
            report->resultCode = failure.code;
        }
    }

    // The result line is Label1 as the terminal window shows it; with --json
    // standard output carries the JSON object alone.
    if (!options.json) {
        io.out << label1 << "\n" << std::flush;
    }
    int status = success ? FLASH_EXIT_OK : FLASH_EXIT_PROGRAMMING_ERROR;
    if (interrupted) {
        DescribeInterruption(InterruptionName(caught), link.StoppedStage(), link.EnterTextsSent(),
                             io.err);
        status = InterruptedExitStatus(caught);
    } else if (!result.succeeded && FailedBeforeTheFirstErase()) {
        // Nothing was written, whatever the reason: one status for all of them.
        if (!options.quiet && !DeviceNeverAnswered(trace)) {
            DescribeFailure(trace, io.err);
        }
        DescribeNothingWritten(trace, DevicePlace(options), io.err);
        status = FLASH_EXIT_NO_DEVICE;
    } else if (!result.succeeded && !options.quiet) {
        DescribeFailure(trace, io.err);
        DescribeWhatWasWritten(LastProgrammingFailure(), io.err);
        const TFailureStep step = LastProgrammingFailure().step;
        if (step == TFailureStep::ERASE || step == TFailureStep::PROGRAM_WRITE ||
            step == TFailureStep::EEPROM_WRITE) {
            io.err << "korvat-flash: the device holds no complete firmware: run the upgrade "
                      "again\n";
        }
    }
    if (options.verbose) {
        DescribeLink(trace, result.elapsedMicros, io.err);
    }
    if (traceShort) {
        io.err << "korvat-flash: warning: the trace file " << options.traceFile
               << " could not be written to its end: it is incomplete\n";
    }
    return status;
}

const char* ResultWord(int status)
{
    switch (status) {
    case FLASH_EXIT_OK: return "success";
    case FLASH_EXIT_PROGRAMMING_ERROR: return "programming error";
    case FLASH_EXIT_NO_DEVICE: return "no device";
    case FLASH_EXIT_USAGE: return "bad input";
    default: return "interrupted";
    }
}

}  // namespace

void CloseDevicePort()
{
    ResetLinkState();
}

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
        report.result = ResultWord(status);
        report.exitCode = status;
        report.durationMicros = NowMicros() - start;
        io.out << FormatJsonReport(report) << std::flush;
    }
    return status;
}
