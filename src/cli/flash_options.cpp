#include "cli/flash_options.h"

#include "app/serial_route.h"
#include "cli/host_system.h"
#include "cli/station_central.h"
#include "cli/station_web.h"
#include "cli/version_text.h"
#include "image/embedded_image.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <ostream>
#include <sstream>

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

// Whether `name` is given an empty value ("--name=" or "--name ''"). An
// unset variable in a script must not quietly turn a check off, and CLI11
// reads "--name=" as a name without its value.
bool GivenEmpty(int argc, const char* const* argv, const std::string& name)
{
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--") {
            break;
        }
        if (arg == name + "=" || (arg == name && k + 1 < argc && argv[k + 1][0] == '\0')) {
            return true;
        }
    }
    return false;
}

// Whether `text` is a real calendar date, YYYY-MM-DD, or a time of the log's
// own form, YYYY-MM-DDTHH:MM:SSZ.
bool IsLogDate(const std::string& text)
{
    const bool dateOnly = text.size() == 10;
    if (!dateOnly && text.size() != 20) {
        return false;
    }
    const std::string shape = dateOnly ? "dddd-dd-dd" : "dddd-dd-ddTdd:dd:ddZ";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) {
            return false;
        }
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        return std::stoi(text.substr(at, length));
    };
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > days[month - 1]) {
        return false;
    }
    return dateOnly || (number(11, 2) < 24 && number(14, 2) < 60 && number(17, 2) < 60);
}

// A subcommand's --help lists only its own options: the program's options
// that it takes too are listed after them, each with its own help text.
std::string AlsoTakes(const CLI::App& app, std::initializer_list<const char*> names)
{
    std::string text = "It takes these options of korvat-flash too:\n";
    for (const char* name : names) {
        const CLI::Option* option = app.get_option(name);
        std::string left = "  " + option->get_name(false, true);
        if (option->get_type_size() != 0) {
            left += " " + option->get_type_name();
        }
        left.resize(std::max<std::size_t>(left.size() + 1, 30), ' ');
        text += left + option->get_description() + "\n";
    }
    return text;
}

}  // namespace

int ParseFlashOptions(int argc, const char* const* argv, TFlashOptions* options,
                      std::ostream& out, std::ostream& err)
{
    CLI::App app{
        std::string("Upgrades the firmware of a Korvat device through its FTDI USB-to-serial chip,\n"
                    "with the firmware image built into the program (the upgrade of the Korvat\n"
                    "Firmware window, for terminals, scripts and production lines).\n\n") +
            EXIT_STATUS_HELP,
        "korvat-flash"};
    // The embedded image's digest is the one the "image" line, the trace and
    // --json name when no file is added.
    app.set_version_flag("--version", FlashVersionText() + "\nembedded image: " +
                                          EmbeddedImageName() + ", SHA-256 " +
                                          EmbeddedImageSha256() + "\n" + FlashReleaseText());
    app.require_subcommand(0, 1);

    app.add_option("--hex", options->hexFiles,
                   "Append an Intel HEX file's records to the image (repeatable, in order)")
        ->type_name("FILE");
    app.add_flag("--lenient-hex", options->lenientHex,
                 "Read --hex files as the window's open button does (no checksum or record "
                 "checks), showing what a strict reading would refuse as warnings");
    auto* port = app.add_option("--port", options->ports,
                                std::string("Use the serial port PATH (e.g. ") +
                                    SERIAL_PORT_EXAMPLE +
                                    ") instead of USB through the D2XX library; 'auto' finds "
                                    "the device's port (repeatable with --all and station)")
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
    app.add_option("--capture", options->captureFile,
                   "Record the session to FILE for a report or a replay: every D2XX call or "
                   "serial write and read, with its time")
        ->type_name("FILE");
    app.add_flag("--capture-mask-serial", options->captureMaskSerial,
                 "Write the chip's serial number into the capture as (masked)");
    app.add_flag("--json", options->json,
                 "Print one JSON object with the outcome on standard output instead of the "
                 "result line (progress stays on standard error)");
    app.add_flag("--allow-stand-in", options->allowStandIn,
                 "Write the generated stand-in firmware this build carries to a device that "
                 "is not the simulated one (it could leave a real device unable to start)");
    app.add_option("--expect-sha256", options->expectSha256,
                   "Refuse to start (exit status 2) unless the image's SHA-256 is HEX")
        ->type_name("HEX");
    app.add_flag("--all", options->all,
                 "Upgrade every attached target at once (each --port, else every "
                 "device on the route), one line per device at the end");
    app.add_option("--slots", options->slotsFile,
                   "With --all or station: a file of 'LABEL = PLACE' lines naming the USB "
                   "places (or ports) by the labels operators use")
        ->type_name("FILE");
    app.add_option("--log", options->logPath,
                   std::string("The station log (SQLite) for --all, station and log; default: ") +
                       DEFAULT_STATION_LOG_HELP)
        ->type_name("PATH");
    app.add_option("--http", options->http,
                   "With --all or station: serve the station's read-only page and JSON API "
                   "at [ADDR:]PORT (127.0.0.1 unless ADDR is given)")
        ->type_name("[ADDR:]PORT");
    app.add_option("--central", options->central,
                   "With --all or station: upload every attempt to the central record, a "
                   "PostgreSQL database (a libpq connection string or URI; default: "
                   "KORVAT_CENTRAL); with log: read it instead of this station's log")
        ->type_name("CONNINFO");
    auto* stationName =
        app.add_option("--station-name", options->stationName,
                       "With --all or station: this station's name on its page and in the "
                       "central record (default: the host name)")
            ->type_name("NAME");
    auto* allowNetwork =
        app.add_flag("--log-allow-network", options->logAllowNetwork,
                     "With --all or station: keep the station log on a network filesystem "
                     "(NFS, SMB, sshfs) all the same; SQLite's locking is not safe on most");
    auto* silence = app.add_option("--silence-limit", options->silenceLimitSeconds,
                                   "With --all or station: seconds a device's worker may send "
                                   "nothing before it is stopped and the device ends as hung "
                                   "(default 60, at least 5: entering the bootloader "
                                   "alone is 3 s without a word)")
                        ->type_name("SECONDS")
                        ->check(CLI::Range(5.0, 3600.0));
    // A worker of --all or station: the supervisor reads its stdout.
    app.add_flag("--worker-events", options->workerEvents)->group("");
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

    auto* station = app.add_subcommand(
        "station", std::string("Upgrade each target once as it is plugged in, until ") +
                       STATION_STOP_HELP);
    station->fallthrough();
    station->add_option("--settle", options->settleSeconds,
                        "Seconds a device must stay plugged in before its upgrade (default 2)")
        ->check(CLI::Range(0.0, 3600.0));
    station->footer(AlsoTakes(app, {"--port", "--slots", "--log", "--log-allow-network", "--http",
                                    "--central", "--station-name",
                                    "--silence-limit", "--hex",
                                    "--lenient-hex", "--simulate", "--fast", "--json",
                                    "--allow-stand-in", "--expect-sha256", "--quiet"}));
    auto* log = app.add_subcommand("log", "Show or export the station log's attempts");
    log->fallthrough();
    auto* since = log->add_option("--since", options->since,
                                  "Attempts started on or after DATE (UTC; YYYY-MM-DD or "
                                  "YYYY-MM-DDTHH:MM:SSZ)")
                      ->type_name("DATE");
    auto* until = log->add_option("--until", options->until,
                                  "Attempts started on or before DATE (UTC; a date covers "
                                  "its whole day)")
                      ->type_name("DATE");
    auto* format = log->add_option("--format", options->logFormat,
                                   "table (the latest, default), csv or jsonl (every match)")
                       ->check(CLI::IsMember({"table", "csv", "jsonl"}));
    (void)format;
    log->add_option("--limit", options->logLimit, "table: the latest N attempts (0: all)")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& value) {
                const bool whole = !value.empty() && value.size() <= 9 &&
                                   value.find_first_not_of("0123456789") == std::string::npos;
                return whole ? std::string() : "give a whole number, 0 or more (0: every attempt)";
            },
            "", "N"));
    auto* stationFilter = log->add_option("--station", options->stationFilter,
                                          "With --central, only the attempts of the station "
                                          "named NAME")
                              ->type_name("NAME");
    auto* hostFilter = log->add_option("--host", options->hostFilter,
                                       "With --central, only the attempts of stations on HOST")
                           ->type_name("HOST");
    log->footer(AlsoTakes(app, {"--log", "--serial", "--central"}));
    auto* dashboard = app.add_subcommand(
        "dashboard", "Serve the whole site's page, read-only, over every station in the central "
                     "record: --central CONNINFO --http [ADDR:]PORT; Ctrl-C stops");
    dashboard->fallthrough();
    dashboard->footer(AlsoTakes(app, {"--central", "--http"}));
    auto* doctor = app.add_subcommand(
        "doctor", "Check what an upgrade needs on this system (library, device, access, drivers, "
                  "the chip's EEPROM), each with what was seen and what to do; exit status 0 "
                  "when an upgrade can start");
    doctor->fallthrough();
    doctor->add_option("--udev-rules", options->udevRuleFolders,
                       "Look for the udev rule in DIR instead of udev's folders (repeatable)")
        ->type_name("DIR");
    doctor->add_option("--proc", options->procRoot,
                       "The process table to look at for programs holding the device "
                       "(default /proc)")
        ->type_name("DIR");
    doctor->footer(AlsoTakes(app, {"--json"}));

    if (GivenEmpty(argc, argv, "--expect-sha256")) {
        err << "korvat-flash: --expect-sha256 is empty: give the image's SHA-256 as 64 "
               "hexadecimal digits\nRun with --help for more information.\n";
        return FLASH_EXIT_USAGE;
    }
    for (const char* name : {"--central", "--station-name"}) {
        if (GivenEmpty(argc, argv, name)) {
            err << "korvat-flash: " << name << " is empty: give "
                << (name == std::string("--central") ? "a libpq connection string or URI"
                                                     : "the station's name")
                << "\nRun with --help for more information.\n";
            return FLASH_EXIT_USAGE;
        }
    }
    if (GivenEmpty(argc, argv, "--port")) {
        err << "korvat-flash: --port is empty: give a serial port's path or '" << FLASH_PORT_AUTO
            << "' (no --port means USB)\nRun with --help for more information.\n";
        return FLASH_EXIT_USAGE;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error, out, err);
        return status == 0 ? FLASH_EXIT_OK : FLASH_EXIT_USAGE;
    }

    for (const std::string& each : options->ports) {
        // A name that can never be a port is a mistake in the command, not
        // a device that is missing.
        if (each != FLASH_PORT_AUTO && PortNameIsBadInput(each)) {
            err << "korvat-flash: --port " << each << " is not a serial port's name\n";
            std::istringstream advice(PortOpenAdvice(TPortOpenProblem::NOT_A_PORT_NAME));
            for (std::string line; std::getline(advice, line);) {
                err << "  " << line << "\n";
            }
            err << "Run with --help for more information.\n";
            return FLASH_EXIT_USAGE;
        }
    }
    if (options->ports.size() == 1) {
        options->port = options->ports.front();
    } else if (options->ports.size() > 1 && !options->all && !station->parsed()) {
        err << "korvat-flash: several --port options need --all or station\n"
               "Run with --help for more information.\n";
        return FLASH_EXIT_USAGE;
    }
    if (!options->expectSha256.empty()) {
        std::string& hex = options->expectSha256;
        for (char& c : hex) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (hex.size() != 64 ||
            hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
            err << "korvat-flash: --expect-sha256 takes 64 hexadecimal digits\n"
                   "Run with --help for more information.\n";
            return FLASH_EXIT_USAGE;
        }
    }
    for (const auto& [option, value] : {std::pair{since, &options->since},
                                        std::pair{until, &options->until}}) {
        if (option->count() > 0 && !IsLogDate(*value)) {
            err << "korvat-flash: " << option->get_name() << " '" << *value
                << "' is not a date: give YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC)\n"
                   "Run with --help for more information.\n";
            return FLASH_EXIT_USAGE;
        }
    }
    // A capture records one session: the upgrade's, through one link.
    const bool otherCommand = options->all || station->parsed() || log->parsed() ||
                              list->parsed() || info->parsed() || doctor->parsed() ||
                              dashboard->parsed();
    if (otherCommand && (!options->captureFile.empty() || options->captureMaskSerial)) {
        err << "korvat-flash: --capture records a single upgrade: it does not go with --all, "
               "station, list, info, log or doctor\nRun with --help for more information.\n";
        return FLASH_EXIT_USAGE;
    }
    // A station reads KORVAT_CENTRAL when --central is not given; a log or
    // an upgrade does not, so that setting it on a station PC changes
    // nothing else.
    const bool uploads = options->all || station->parsed() || dashboard->parsed();
    const char* fromEnvironment = std::getenv("KORVAT_CENTRAL");
    const bool centralFromEnvironment =
        uploads && options->central.empty() && fromEnvironment && *fromEnvironment;
    if (centralFromEnvironment) {
        options->central = fromEnvironment;
    }
    if (!options->central.empty() && !uploads && !log->parsed()) {
        err << "korvat-flash: --central goes with --all, station, log or dashboard\n"
               "Run with --help for more information.\n";
        return FLASH_EXIT_USAGE;
    }
    if (stationName->count() > 0 && !options->all && !station->parsed()) {
        err << "korvat-flash: --station-name goes with --all or station\n"
               "Run with --help for more information.\n";
        return FLASH_EXIT_USAGE;
    }
    if ((stationFilter->count() > 0 || hostFilter->count() > 0) && options->central.empty()) {
        err << "korvat-flash: --station and --host read the central record: give --central "
               "CONNINFO\nRun with --help for more information.\n";
        return FLASH_EXIT_USAGE;
    }
    if (dashboard->parsed()) {
        options->command = TFlashCommand::DASHBOARD;
        const TUpgradeOnly notForDashboard[] = {
            {"--hex", !options->hexFiles.empty()},
            {"--lenient-hex", options->lenientHex},
            {"--port", !options->ports.empty()},
            {"--simulate", options->simulate},
            {"--serial", !options->serial.empty()},
            {"--trace", !options->traceFile.empty()},
            {"--json", options->json},
            {"--fast", options->fast},
            {"--allow-stand-in", options->allowStandIn},
            {"--expect-sha256", !options->expectSha256.empty()},
            {"--all", options->all},
            {"--slots", !options->slotsFile.empty()},
            {"--log", !options->logPath.empty()},
            {"--log-allow-network", options->logAllowNetwork},
            {"--silence-limit", silence->count() > 0}};
        for (const TUpgradeOnly& option : notForDashboard) {
            if (option.given) {
                return Reject(err, option.name, "dashboard");
            }
        }
        if (options->central.empty() || options->http.empty()) {
            err << "korvat-flash: dashboard needs --central CONNINFO (or KORVAT_CENTRAL) and "
                   "--http [ADDR:]PORT\nRun with --help for more information.\n";
            return FLASH_EXIT_USAGE;
        }
    }
    // Refused before anything is opened, the station's log included.
    if (!options->http.empty() && !TStationWeb::Built()) {
        err << "korvat-flash: --http: the station's page is not in the Windows build yet\n";
        return FLASH_EXIT_USAGE;
    }
    if (!options->central.empty() && !TStationCentral::Built()) {
        err << "korvat-flash: " << (centralFromEnvironment ? "KORVAT_CENTRAL" : "--central")
            << ": the central record is not in the Windows build yet (it needs libpq, which "
               "this build lacks); run without it, and the attempts stay in this PC's "
               "station log\n";
        return FLASH_EXIT_USAGE;
    }
    if (dashboard->parsed()) {
        return -1;
    }
    if (options->captureMaskSerial && options->captureFile.empty()) {
        err << "korvat-flash: --capture-mask-serial goes with --capture FILE\n"
               "Run with --help for more information.\n";
        return FLASH_EXIT_USAGE;
    }
    if (doctor->parsed()) {
        options->command = TFlashCommand::DOCTOR;
        const TUpgradeOnly notForDoctor[] = {{"--hex", !options->hexFiles.empty()},
                                             {"--lenient-hex", options->lenientHex},
                                             {"--port", !options->ports.empty()},
                                             {"--simulate", options->simulate},
                                             {"--serial", !options->serial.empty()},
                                             {"--trace", !options->traceFile.empty()},
                                             {"--fast", options->fast},
                                             {"--allow-stand-in", options->allowStandIn},
                                             {"--expect-sha256", !options->expectSha256.empty()},
                                             {"--all", options->all},
                                             {"--slots", !options->slotsFile.empty()},
                                             {"--http", !options->http.empty()},
                                             {"--log", !options->logPath.empty()},
                                             {"--log-allow-network", options->logAllowNetwork},
                                             {"--silence-limit", silence->count() > 0}};
        for (const TUpgradeOnly& option : notForDoctor) {
            if (option.given) {
                return Reject(err, option.name, "doctor");
            }
        }
        return -1;
    }
    if (station->parsed() || log->parsed()) {
        const char* command = station->parsed() ? "station" : "log";
        options->command = station->parsed() ? TFlashCommand::STATION : TFlashCommand::LOG;
        if (options->all) {
            return Reject(err, "--all", command);
        }
        if (log->parsed()) {
            const TUpgradeOnly notForLog[] = {{"--hex", !options->hexFiles.empty()},
                                              {"--port", !options->ports.empty()},
                                              {"--simulate", options->simulate},
                                              {"--trace", !options->traceFile.empty()},
                                              {"--json", options->json},
                                              {"--fast", options->fast},
                                              {"--slots", !options->slotsFile.empty()},
                                              {"--http", !options->http.empty()},
                                              {"--silence-limit", silence->count() > 0},
                                              {"--log-allow-network", allowNetwork->count() > 0},
                                              {"--expect-sha256", !options->expectSha256.empty()}};
            for (const TUpgradeOnly& option : notForLog) {
                if (option.given) {
                    return Reject(err, option.name, "log");
                }
            }
            return -1;
        }
    }
    if (options->all || options->command == TFlashCommand::STATION) {
        const char* command = options->all ? "--all" : "station";
        if (!options->traceFile.empty()) {
            return Reject(err, "--trace", command);
        }
        if (!options->serial.empty()) {
            return Reject(err, "--serial", command);
        }
        for (const std::string& each : options->ports) {
            if (each == FLASH_PORT_AUTO) {
                return Reject(err, "--port auto", command);
            }
        }
        return -1;
    }
    if (!options->slotsFile.empty() || !options->logPath.empty()) {
        err << "korvat-flash: --slots and --log go with --all, station or log\n"
               "Run with --help for more information.\n";
        return FLASH_EXIT_USAGE;
    }
    if (!options->http.empty()) {
        err << "korvat-flash: --http goes with --all or station\n"
               "Run with --help for more information.\n";
        return FLASH_EXIT_USAGE;
    }
    if (silence->count() > 0) {
        err << "korvat-flash: --silence-limit goes with --all or station\n"
               "Run with --help for more information.\n";
        return FLASH_EXIT_USAGE;
    }
    if (allowNetwork->count() > 0) {
        err << "korvat-flash: --log-allow-network goes with --all or station\n"
               "Run with --help for more information.\n";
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
                                           {"--allow-stand-in", options->allowStandIn},
                                           {"--expect-sha256", !options->expectSha256.empty()}};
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
