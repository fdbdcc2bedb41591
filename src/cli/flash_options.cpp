#include "cli/flash_options.h"

#include "cli/host_system.h"
#include "image/embedded_image.h"

#include <CLI/CLI.hpp>

#include <ostream>

#ifndef KORVAT_VERSION
#define KORVAT_VERSION "0.0.0"
#endif

std::string FlashVersionText()
{
    return std::string("korvat-flash ") + KORVAT_VERSION + " (Korvat Firmware 1V03)";
}

namespace {

// The options that only the upgrade takes, by name, for the check that a
// subcommand was not given one.
struct TUpgradeOnly {
    const char* name;
    bool given;
};

int Reject(std::ostream& err, const char* option, const char* command)
{
    err << "korvat-flash: " << option << " does not apply to '" << command << "'\n"
        << "Run with --help for more information.\n";
    return FLASH_EXIT_USAGE;
}

}  // namespace

int ParseFlashOptions(int argc, const char* const* argv, TFlashOptions* options,
                      std::ostream& out, std::ostream& err)
{
    CLI::App app{"Upgrades the firmware of a Korvat device through its FTDI USB-to-serial chip,\n"
                 "with the firmware image built into the program (the upgrade of the Korvat\n"
                 "Firmware window, for terminals, scripts and production lines).\n\n"
                 "Exit status: 0 success, 1 programming error, 2 bad input or usage,\n"
                 "3 no device found or nothing written, 129/130/143 stopped by\n"
                 "SIGHUP/SIGINT/SIGTERM.",
                 "korvat-flash"};
    // The embedded image's digest is the one the "image" line, the trace and
    // --json name when no file is added.
    app.set_version_flag("--version", FlashVersionText() + "\nembedded image: " +
                                          EmbeddedImageName() + ", SHA-256 " +
                                          EmbeddedImageSha256());
    app.require_subcommand(0, 1);

    app.add_option("--hex", options->hexFiles,
                   "Append an Intel HEX file's records to the image (repeatable, in order)")
        ->type_name("FILE");
    app.add_flag("--lenient-hex", options->lenientHex,
                 "Read --hex files as the window's open button does (no checksum or record "
                 "checks), showing what a strict reading would refuse as warnings");
    auto* port = app.add_option("--port", options->port,
                                std::string("Use the serial port PATH (e.g. ") +
                                    SERIAL_PORT_EXAMPLE +
                                    ") instead of USB through the D2XX library; 'auto' finds "
                                    "the device's port")
                     ->type_name("PATH");
    auto* simulate = app.add_flag("--simulate", options->simulate,
                                  "Run against the simulated device (no hardware needed)");
    app.add_option("--serial", options->serial,
                   "Open the device with this serial number (when several are attached)")
        ->type_name("NUMBER");
    app.add_flag("--fast", options->fast,
                 "End every wait as soon as the device has answered, instead of the fixed "
                 "pauses");
    app.add_option("--trace", options->traceFile,
                   "Write a readable trace to FILE: a header, then every frame sent and "
                   "received, decoded, with its time, attempt and bytes")
        ->type_name("FILE");
    app.add_flag("--json", options->json,
                 "Print one JSON object with the outcome on standard output instead of the "
                 "result line (progress stays on standard error)");
    app.add_flag("--allow-stand-in", options->allowStandIn,
                 "Write the generated stand-in firmware this build carries to a device that "
                 "is not the simulated one (it could leave a real device unable to start)");
    auto* verbose = app.add_flag("-v,--verbose", options->verbose,
                                 "Show the device link's diagnostics and link statistics");
    auto* quiet = app.add_flag("-q,--quiet", options->quiet, "Print only the result");
    port->excludes(simulate);
    verbose->excludes(quiet);

    auto* list = app.add_subcommand(
        "list", "List the FTDI devices the D2XX library reports, and the serial ports present");
    list->fallthrough();
    auto* info = app.add_subcommand(
        "info", "Show the image as the programming passes will see it (no device needed)");
    info->fallthrough();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error, out, err);
        return status == 0 ? FLASH_EXIT_OK : FLASH_EXIT_USAGE;
    }

    // An empty --port (an unset variable in a script) must not quietly mean USB.
    if (port->count() > 0 && options->port.empty()) {
        err << "korvat-flash: --port is empty: give a serial port's path or '" << FLASH_PORT_AUTO
            << "' (no --port means USB)\nRun with --help for more information.\n";
        return FLASH_EXIT_USAGE;
    }
    if (list->parsed()) {
        options->command = TFlashCommand::LIST;
        const TUpgradeOnly notForList[] = {{"--hex", !options->hexFiles.empty()},
                                           {"--lenient-hex", options->lenientHex},
                                           {"--port", !options->port.empty()},
                                           {"--serial", !options->serial.empty()},
                                           {"--trace", !options->traceFile.empty()},
                                           {"--json", options->json},
                                           {"--fast", options->fast},
                                           {"--allow-stand-in", options->allowStandIn}};
        for (const TUpgradeOnly& option : notForList) {
            if (option.given) {
                return Reject(err, option.name, "list");
            }
        }
    } else if (info->parsed()) {
        options->command = TFlashCommand::INFO;
        const TUpgradeOnly notForInfo[] = {{"--port", !options->port.empty()},
                                           {"--serial", !options->serial.empty()},
                                           {"--simulate", options->simulate},
                                           {"--trace", !options->traceFile.empty()},
                                           {"--json", options->json},
                                           {"--fast", options->fast},
                                           {"--allow-stand-in", options->allowStandIn}};
        for (const TUpgradeOnly& option : notForInfo) {
            if (option.given) {
                return Reject(err, option.name, "info");
            }
        }
    }
    if (options->command == TFlashCommand::UPGRADE && !options->serial.empty() &&
        !options->port.empty() && options->port != FLASH_PORT_AUTO) {
        err << "korvat-flash: --serial picks a device only with no --port or --port "
            << FLASH_PORT_AUTO << "\nRun with --help for more information.\n";
        return FLASH_EXIT_USAGE;
    }
    return -1;
}
