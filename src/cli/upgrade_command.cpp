// The upgrade: the window's "Upgrade software" from a terminal. Everything
// the device sees comes from the same core calls the window makes; this file
// only checks the image, connects, installs the terminal display and the
// tracing link, runs the headless upgrade and says what happened.

#include "cli/flash_commands.h"

#include "app/device_details.h"
#include "app/image_analysis.h"
#include "app/process_state.h"
#include "app/programming_report.h"
#include "app/upgrade_runner.h"
#include "cli/json_report.h"
#include "cli/terminal_display.h"
#include "cli/trace_link.h"
#include "cli/upgrade_connection.h"
#include "image/image_digest.h"
#include "link/com_port.h"
#include "platform/clock.h"
#include "platform/d2xx_types.h"
#include "protocol/result_codes.h"

#include <cstdio>
#include <ctime>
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

class TStageToDisplay final : public TProgrammingObserver {
public:
    explicit TStageToDisplay(TTerminalDisplay& display) : display_(display) {}
    void StageStarted(TProgrammingStage stage) override { display_.SetPhase(StageName(stage)); }

private:
    TTerminalDisplay& display_;
};

std::string Trimmed(std::string text)
{
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// The wall-clock time now, ISO 8601 in UTC, for the trace's header.
std::string UtcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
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
        text += ": the reply held " + std::to_string(failure.code) + " bytes";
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
    TTerminalDisplay display(io.err, io.errIsTerminal, options.quiet);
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
    if (LoadFlashImage(options.hexFiles, io.err, nullptr) != FLASH_EXIT_OK) {
        return FLASH_EXIT_USAGE;
    }
    report->imageSha256 = ImageSha256Hex();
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

    const bool connected = options.port.empty()
                               ? ConnectOverUsb(options, simulatedFolder, io.err)
                               : ConnectOverSerialPort(display, options, io.err);
    if (!connected) {
        return FLASH_EXIT_NO_DEVICE;
    }
    if (options.port.empty() && (options.json || !options.traceFile.empty())) {
        const std::string serial = UsbDeviceSerial(options);
        if (!serial.empty()) {
            report->deviceSerial = serial;
        }
    }

    TTraceLink link(traceFile.is_open() ? &traceFile : nullptr);
    hooks.InstallLink(&link);
    TStageToDisplay stages(display);
    hooks.InstallObserver(&stages);
    TTraceHeader header;
    header.program = FlashVersionText();
    header.imageSha256 = *report->imageSha256;
    header.port = report->port;
    if (report->deviceSerial) {
        header.port += ", serial number " + *report->deviceSerial;
    }
    // Both routes set the same line: the COM definition, and the same rate
    // and format on the FTDI chip.
    header.line = std::string(COM_DEFINITION) + (options.fast ? ", fast link" : ", original timing");
    header.started = UtcNow();
    link.WriteTraceHeader(header);

    if (!options.quiet) {
        io.err << "korvat-flash: upgrading through "
               << (options.port.empty() ? std::string("USB") : options.port)
               << (simulatedFolder.empty() ? "" : " (simulated device)")
               << (options.fast ? ", fast link" : "") << "\n";
    }
    display.Begin();
    const TUpgradeResult result = RunUpgrade();
    display.Finish();

    const bool success = result.succeeded;
    const std::string label1 = Trimmed(display.label1Text);
    const TProgrammingFailure& failure = LastProgrammingFailure();
    if (success) {
        link.FinishTrace('=', label1);
    } else {
        link.FinishTrace('!', FailureTraceText(failure));
    }
    report->attempts = link.LastFrameRepeats();
    report->bytesSent = link.Counts().bytesSent;
    report->bytesReceived = link.Counts().bytesReceived;
    if (!success) {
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
    if (!success && !options.quiet) {
        DescribeFailure(link, io.err);
    }
    if (options.verbose) {
        DescribeLink(link, result.elapsedMicros, io.err);
    }
    return success ? FLASH_EXIT_OK : FLASH_EXIT_PROGRAMMING_ERROR;
}

const char* ResultWord(int status)
{
    switch (status) {
    case FLASH_EXIT_OK: return "success";
    case FLASH_EXIT_PROGRAMMING_ERROR: return "programming error";
    case FLASH_EXIT_NO_DEVICE: return "no device";
    default: return "bad input";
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
        report.result = ResultWord(status);
        report.exitCode = status;
        report.durationMicros = NowMicros() - start;
        io.out << FormatJsonReport(report) << std::flush;
    }
    return status;
}
