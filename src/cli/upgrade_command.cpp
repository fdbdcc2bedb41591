// The upgrade: the window's "Upgrade software" from a terminal. Everything
// the device sees comes from the same core calls the window makes; this file
// only checks the image, connects, installs the terminal display and the
// tracing link, runs the headless upgrade and says what happened.

#include "cli/flash_commands.h"

#include "app/image_analysis.h"
#include "app/process_state.h"
#include "app/programming_report.h"
#include "app/upgrade_runner.h"
#include "cli/terminal_display.h"
#include "cli/trace_link.h"
#include "cli/upgrade_connection.h"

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

}  // namespace

int RunUpgradeCommand(const TFlashOptions& options, TFlashIo& io,
                      const std::string& simulatedFolder)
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

    std::string route;
    if (!ConnectToDevice(display, options, simulatedFolder, &route, io.err)) {
        return FLASH_EXIT_NO_DEVICE;
    }

    TTraceLink link(traceFile.is_open() ? &traceFile : nullptr);
    hooks.InstallLink(&link);
    TStageToDisplay stages(display);
    hooks.InstallObserver(&stages);

    if (!options.quiet) {
        io.err << "korvat-flash: upgrading through " << route
               << (simulatedFolder.empty() ? "" : " (simulated device)")
               << (options.fast ? ", fast link" : "") << "\n";
    }
    display.Begin();
    const TUpgradeResult result = RunUpgrade();
    display.Finish();
    if (traceFile.is_open()) {
        traceFile.flush();
    }

    const bool success = result.succeeded;
    // The result line is Label1 as the terminal window shows it.
    io.out << Trimmed(display.label1Text) << "\n" << std::flush;
    if (!success && !options.quiet) {
        DescribeFailure(link, io.err);
    }
    if (options.verbose) {
        DescribeLink(link, result.elapsedMicros, io.err);
    }
    return success ? FLASH_EXIT_OK : FLASH_EXIT_PROGRAMMING_ERROR;
}
