// The upgrade: the window's "Upgrade software" from a terminal. Everything
// the device sees comes from the same core calls the window makes; this file
// only checks the image, connects, installs the terminal display and the
// tracing link, runs the headless upgrade and says what happened.

#include "cli/flash_commands.h"

#include "app/image_analysis.h"
#include "app/process_state.h"
#include "app/programming_report.h"
#include "app/upgrade_runner.h"
#include "app/upgrade_time_model.h"
#include "cli/interruption.h"
#include "cli/terminal_display.h"
#include "cli/trace_link.h"
#include "cli/upgrade_connection.h"
#include "protocol/bootloader_commands.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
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
class TRetryEcho final : public TByteLink {
public:
    TRetryEcho(TTraceLink& trace, TTerminalDisplay& display, bool on)
        : trace_(trace), display_(display), on_(on)
    {
    }
    int WriteByte(ComHandle port, std::uint8_t value) override
    {
        const int result = trace_.WriteByte(port, value);
        if (on_ && trace_.Counts().framesSent != frames_) {
            frames_ = trace_.Counts().framesSent;
            if (trace_.LastFrameRepeats() > 1) {
                display_.Note("korvat-flash: retry: " + RequestName(trace_.LastFramePayload()) +
                              ", attempt " + std::to_string(trace_.LastFrameRepeats()) + " of " +
                              std::to_string(COMMAND_ATTEMPTS));
            }
        }
        return result;
    }
    int ReadByte(ComHandle port, std::uint8_t* value) override
    {
        return trace_.ReadByte(port, value);
    }
    long WriteRaw(ComHandle port, const std::uint8_t* data, std::size_t count) override
    {
        const long result = trace_.WriteRaw(port, data, count);
        frames_ = trace_.Counts().framesSent;
        return result;
    }

private:
    TTraceLink& trace_;
    TTerminalDisplay& display_;
    bool on_;
    std::uint64_t frames_ = 0;
};

void CloseDevicePort()
{
    // Closes the USB device or the COM port, and releases the port's lock.
    ResetLinkState();
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

}  // namespace

int RunUpgradeCommand(const TFlashOptions& options, TFlashIo& io,
                      const std::string& simulatedFolder)
{
    // Installed first, so a signal at any point below ends the command
    // through its own exits rather than killing it mid-write.
    TInterruptGuard interruptGuard;
    TTerminalDisplay display(io.err, io.errIsTerminal, options.quiet,
                             [] { return TerminalColumns(STDERR_FILENO); });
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
    if (LoadFlashImage(options.hexFiles, options.lenientHex, io.err, nullptr) != FLASH_EXIT_OK) {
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
        io.err << "korvat-flash: image: " << ImageIdentity(options.hexFiles) << "\n";
    }

    const bool connected = options.port.empty()
                               ? ConnectOverUsb(options, simulatedFolder, io.err)
                               : ConnectOverSerialPort(display, options, io.err);
    if (!connected) {
        CloseDevicePort();
        return CaughtSignal() != 0 ? InterruptedExitStatus(CaughtSignal()) : FLASH_EXIT_NO_DEVICE;
    }
    if (CaughtSignal() != 0) {
        CloseDevicePort();
        io.err << "korvat-flash: stopped by " << SignalName(CaughtSignal())
               << " before anything was sent to the device\n";
        return InterruptedExitStatus(CaughtSignal());
    }
    const std::string device = DeviceIdentity(options, simulatedFolder);
    const TUpgradeTimeModel model(CurrentLinkTiming());
    display.SetTimeModel(&model);

    TTraceLink trace(traceFile.is_open() ? &traceFile : nullptr);
    TRetryEcho retries(trace, display, options.verbose);
    TInterruptibleLink link(retries);
    hooks.InstallLink(&link);
    TStageWatch stages(display, link, device);
    hooks.InstallObserver(&stages);
    TInterruptibleClock interruptibleClock(CurrentClock());
    TScopedClock scopedClock(interruptibleClock);

    if (!options.quiet) {
        io.err << "korvat-flash: upgrading through "
               << (options.port.empty() ? std::string("USB") : options.port)
               << (simulatedFolder.empty() ? "" : " (simulated device)")
               << (options.fast ? ", fast link" : "") << "\n";
    }
    if (options.verbose) {
        DescribeLinkSettings(CurrentLinkTiming(), options.port, model.TotalMicros(), io.err);
    }
    display.Begin();
    const TUpgradeResult result = RunUpgrade();
    display.Finish();
    CloseDevicePort();
    if (traceFile.is_open()) {
        traceFile.flush();
        traceFile.close();
    }

    // The result line is Label1 as the terminal window shows it.
    io.out << Trimmed(display.label1Text) << "\n" << std::flush;
    int status = result.succeeded ? FLASH_EXIT_OK : FLASH_EXIT_PROGRAMMING_ERROR;
    if (const int signal = CaughtSignal(); signal != 0 && link.Refused()) {
        DescribeInterruption(SignalName(signal), link.StoppedStage(), link.EnterTextsSent(),
                             io.err);
        status = InterruptedExitStatus(signal);
    } else if (!result.succeeded && DeviceNeverAnswered(trace)) {
        // Nothing was written: the device is not in its bootloader, or not there.
        io.err << "korvat-flash: the device did not answer on " << DevicePlace(options)
               << " (is it powered, on this port, running its application?): nothing was "
                  "written\n";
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
    return status;
}
