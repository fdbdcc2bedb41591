#include "cli/flash_main.h"

#include "cli/central_command.h"
#include "cli/doctor_command.h"
#include "cli/host_system.h"
#include "cli/info_command.h"
#include "cli/json_report.h"
#include "cli/list_command.h"
#include "platform/simulated_library.h"
#include "cli/station.h"
#include "cli/upgrade_command.h"
#include "station/outcome.h"

#include <iostream>
#include <string>

namespace {

// Whether --json is among the arguments, however the rest of them parse.
bool AskedForJson(int argc, const char* const* argv)
{
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--") {
            break;
        }
        if (arg == "--json") {
            return true;
        }
    }
    return false;
}

// A reader that went away must not change how a run ends: the command ran to
// its end whatever became of its output, and its status tells how. A result
// that could not be written is said on standard error, if that still works.
int SayLostOutput(int status, TFlashIo& io)
{
    // What is still buffered is written now, while a failure can be told.
    io.out.flush();
    if (!io.out.good() && io.err.good()) {
        io.err << "korvat-flash: standard output could not be written (its reader went away); "
                  "the run went on to its end, exit status "
               << status << "\n";
    }
    return status;
}

}  // namespace

int RunFlashCommand(const TFlashOptions& options, TFlashIo& io,
                    const std::string& simulatedFolder)
{
    switch (options.command) {
    case TFlashCommand::STATION:
        return RunStationCommand(options, io, simulatedFolder);
    case TFlashCommand::LOG:
        return RunLogCommand(options, io);
    case TFlashCommand::LIST:
        return RunListCommand(options, io, simulatedFolder);
    case TFlashCommand::INFO:
        return RunInfoCommand(options, io);
    case TFlashCommand::DOCTOR:
        return RunDoctorCommand(options, io);
    case TFlashCommand::DASHBOARD:
        return RunDashboardCommand(options, io);
    case TFlashCommand::CENTRAL_INIT:
        return RunCentralInitCommand(options, io);
    case TFlashCommand::UPGRADE:
        break;
    }
    if (options.all) {
        return RunAllCommand(options, io, simulatedFolder);
    }
    return RunUpgradeCommand(options, io, simulatedFolder);
}

int KorvatFlashMain(int argc, const char* const* argv)
{
    SurviveClosedOutput();
    PrepareConsoleText();
    TFlashOptions options;
    const int parsed = ParseFlashOptions(argc, argv, &options, std::cout, std::cerr);
    if (parsed >= 0) {
        // A script that asked for JSON gets its one object on a usage error too.
        if (parsed == FLASH_EXIT_USAGE && AskedForJson(argc, argv)) {
            TFlashReport report;
            report.result = TOutcome::BAD_INPUT;
            report.exitCode = FLASH_EXIT_USAGE;
            report.port = options.port.empty() ? "USB" : options.port;
            std::cout << FormatJsonReport(report) << std::flush;
        }
        return parsed;
    }
    TFlashIo io{std::cout, std::cerr, PrepareProgressConsole()};

    std::string simulatedFolder;
    if (options.simulate) {
        std::string why;
        simulatedFolder = UseSimulatedLibrary(argv, &why);
        if (simulatedFolder.empty()) {
            io.err << "korvat-flash: --simulate: " << why << "\n";
            // A script that asked for JSON gets its object on this ending too.
            if (options.json && options.command == TFlashCommand::UPGRADE && !options.all) {
                TFlashReport report;
                report.result = TOutcome::NO_DEVICE;
                report.exitCode = FLASH_EXIT_NO_DEVICE;
                report.port = "USB (simulated device)";
                io.out << FormatJsonReport(report) << std::flush;
            }
            return FLASH_EXIT_NO_DEVICE;
        }
    }
    return SayLostOutput(RunFlashCommand(options, io, simulatedFolder), io);
}
