#include "cli/flash_options.h"

#include "app/serial_route.h"
#include "cli/host_system.h"
#include "cli/log_table.h"
#include "cli/version_text.h"
#include "image/embedded_image.h"
#include "image/signed_image.h"
#include "platform/device_file_name.h"
#include "platform/utf8_path.h"
#include "station/central_built.h"
#include "web/page_built.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <span>
#include <sstream>
#include <utility>

#ifndef KORVAT_VERSION
// Stands in when the build defines no version. It has to be a string literal, as it is joined into
// the version text below.
#define KORVAT_VERSION "0.0.0"
#endif

std::string FlashVersionText()
{
    return std::string("korvat-flash ") + KORVAT_VERSION + " (Korvat Firmware 1V03)";
}

namespace {

// Every refusal of the user's command line ends with the same pointer to --help.
int UsageError(std::ostream& err, const std::string& message)
{
    err << "korvat-flash: " << message << "\nRun with --help for more information.\n";
    return FLASH_EXIT_USAGE;
}

// Whether `name` is given an empty value ("--name=" or "--name ''"). An
// unset variable in a script must not quietly turn a check off, and CLI11
// reads "--name=" as a name without its value.
bool GivenEmpty(int argc, const char* const* argv, const std::string& name)
{
    // Starts at 1 because argv[0] is the program's own name.
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        // A bare "--" ends the options; what follows is not an option even if it looks like one.
        if (arg == "--") {
            break;
        }
        // Covers both spellings: "--port=" as one argument, and "--port" followed by an empty
        // argument. The bound on k + 1 is tested before the next argument is read, so a name at
        // the very end is left for CLI11 to report.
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
    // Only two lengths can be right: 10 for "2024-02-29" and 20 for "2024-02-29T23:59:59Z". The
    // length also chooses the shape, so the loop below stays inside the text.
    const bool dateOnly = text.size() == 10;
    if (!dateOnly && text.size() != 20) {
        return false;
    }
    // In the shape, d stands for a digit; each other character must appear exactly as written, the
    // capital T and Z included.
    const std::string shape = dateOnly ? "dddd-dd-dd" : "dddd-dd-ddTdd:dd:ddZ";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // The cast is needed because isdigit is undefined for a negative char, which a byte above
        // 127 can be.
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) {
            return false;
        }
    }
    // stoi throws on text without digits, so this may be used only after the shape has been
    // confirmed.
    const auto number = [&](std::size_t at, std::size_t length) {
        return std::stoi(text.substr(at, length));
    };
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    // By this rule 2024 and 2000 are leap years and 1900 is not, so 1900-02-29 is refused.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be tested before the day: month 00 would otherwise read the table at index -1
    // and month 13 past its end.
    if (month < 1 || month > 12 || day < 1 || day > days[month - 1]) {
        return false;
    }
    // For a bare date the first operand settles the answer; positions 11 and beyond do not exist
    // there and substr would throw. Hour 24 and second 60 are refused.
    return dateOnly || (number(11, 2) < 24 && number(14, 2) < 60 && number(17, 2) < 60);
}

// One of the program's options that a subcommand takes too; `meaning`, when
// given, is what the option does there, where its own help text (written
// for the upgrade or the station) would mislead.
struct TAlsoTaken {
    const char* name;
    std::string meaning{};
};

// A subcommand's --help lists only its own options: the program's options
// that it takes too are listed after them, each with its help text.
std::string AlsoTakes(const CLI::App& app, std::initializer_list<TAlsoTaken> taken)
{
    std::string text = "It takes these options of korvat-flash too:\n";
    for (const TAlsoTaken& each : taken) {
        const CLI::Option* option = app.get_option(each.name);
        std::string left = "  " + option->get_name(false, true);
        if (option->get_type_size() != 0) {
            left += " " + option->get_type_name();
        }
        left.resize(std::max<std::size_t>(left.size() + 1, 30), ' ');
        text += left + (each.meaning.empty() ? option->get_description() : each.meaning) + "\n";
    }
    return text;
}

// What --help adds to an option or command this build lacks, so that the
// help never offers what the parse then refuses.
std::string UnlessBuilt(bool built)
{
    return built ? "" : " (not in this build: refused with exit status 2)";
}

// What an option is checked against: the upgrade, --all, or a command.
enum class TPlace { UPGRADE, ALL, STATION, LIST, INFO, LOG, DASHBOARD, DOCTOR, CENTRAL };
struct TPlaceName {
    const char* name;  // from STATION on, the subcommand's
    TFlashCommand command;
};
// In TPlace's order, which is that of OptionPlaces' columns.
const TPlaceName PLACES[] = {
    {"", TFlashCommand::UPGRADE},        {"--all", TFlashCommand::UPGRADE},
    {"station", TFlashCommand::STATION}, {"list", TFlashCommand::LIST},
    {"info", TFlashCommand::INFO},       {"log", TFlashCommand::LOG},
    {"dashboard", TFlashCommand::DASHBOARD}, {"doctor", TFlashCommand::DOCTOR},
    {"central", TFlashCommand::CENTRAL_INIT}};

// The options of one upgrade, in --help's order.
void AddUpgradeOptions(CLI::App& app, TFlashOptions* options)
{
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
    port->excludes(simulate);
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
    app.add_flag("--force", options->force,
                 "With --capture: replace the capture file when it exists");
    app.add_flag("--json", options->json,
                 "Print one JSON object with the outcome on standard output instead of the "
                 "result line (progress stays on standard error)");
    app.add_flag("--allow-stand-in", options->allowStandIn,
                 "Write the generated stand-in firmware this build carries to a device that "
                 "is not the simulated one (it could leave a real device unable to start)");
    app.add_option("--expect-sha256", options->expectSha256,
                   "Refuse to start (exit status 2) unless the image's SHA-256 is HEX")
        ->type_name("HEX");
    app.add_flag("--allow-downgrade", options->allowDowngrade,
                 "With trusted keys: write an image older than the newest release the station "
                 "log or the central record shows for the device (the record says so)");
    app.add_option("--signature", options->signatureFiles,
                   "The minisign signature of a --hex file (one for each, in their order); "
                   "default: FILE.minisig")
        ->type_name("FILE");
    app.add_option("--trusted-key", options->trustedKeys,
                   "Refuse (exit status 2) a --hex file not signed with this minisign public "
                   "key, given as its text or a .pub file (repeatable; besides any the build "
                   "trusts)")
        ->type_name("KEY");
}

// The options of --all and station (most of which log and dashboard take
// too), then those of how much is said, in --help's order.
void AddStationOptions(CLI::App& app, TFlashOptions* options)
{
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
                   std::string("With --all or station: serve the station's read-only page "
                               "and JSON API at [ADDR:]PORT (127.0.0.1 unless ADDR is "
                               "given)") +
                       UnlessBuilt(StationPageBuilt()))
        ->type_name("[ADDR:]PORT");
    app.add_option("--central", options->central,
                   std::string("With --all or station: upload every attempt to the central "
                               "record, a PostgreSQL database (a libpq connection string or "
                               "URI; default: KORVAT_CENTRAL); with log: read it instead of "
                               "this station's log") +
                       UnlessBuilt(CentralRecordBuilt()))
        ->type_name("CONNINFO");
    app.add_option("--station-name", options->stationName,
                   "With --all or station: this station's name on its page and in the "
                   "central record (default: the host name)")
        ->type_name("NAME");
    app.add_flag("--log-allow-network", options->logAllowNetwork,
                 "With --all or station: keep the station log on a network filesystem "
                 "(NFS, SMB, sshfs) all the same; SQLite's locking is not safe on most");
    app.add_option("--silence-limit", options->silenceLimitSeconds,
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
    verbose->excludes(quiet);
}

// log: the station log's attempts, or the central record's.
void AddLogCommand(CLI::App& app, TFlashOptions* options)
{
    CLI::App* log = app.add_subcommand("log", "Show or export the station log's attempts");
    log->fallthrough();
    log->add_option("--since", options->since,
                    "Attempts started on or after DATE (UTC; YYYY-MM-DD or "
                    "YYYY-MM-DDTHH:MM:SSZ)")
        ->type_name("DATE");
    log->add_option("--until", options->until,
                    "Attempts started on or before DATE (UTC; a date covers "
                    "its whole day)")
        ->type_name("DATE");
    log->add_option("--format", options->logFormat,
                    "table (the latest, default), csv or jsonl (every match)")
        ->check(CLI::IsMember({"table", "csv", "jsonl"}));
    log->add_option("--limit", options->logLimit,
                    "table: the latest N attempts (0: all; the slot and station columns are "
                    "as wide as their values in the first " +
                        std::to_string(LOG_TABLE_PAGE) + " rows)")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& value) {
                const bool whole = !value.empty() && value.size() <= 9 &&
                                   value.find_first_not_of("0123456789") == std::string::npos;
                return whole ? std::string() : "give a whole number, 0 or more (0: every attempt)";
            },
            "", "N"));
    log->add_option("--station", options->stationFilter,
                    "With --central, only the attempts of the station named NAME")
        ->type_name("NAME");
    log->add_option("--host", options->hostFilter,
                    "With --central, only the attempts of stations on HOST")
        ->type_name("HOST");
    log->footer(AlsoTakes(app, {{"--log"},
                                {"--serial", "Only the attempts on the device with this serial "
                                             "number"},
                                {"--central", "Read the central record (a PostgreSQL database: "
                                              "a libpq connection string or URI) instead of "
                                              "this station's log" +
                                                  UnlessBuilt(CentralRecordBuilt())}}));
}

// The commands besides the upgrade. A command's --help lists the program's
// options it takes too in its footer, each list in the order its help shows.
void AddCommands(CLI::App& app, TFlashOptions* options)
{
    app.add_subcommand(
           "list", "List the FTDI devices the D2XX library reports, and the serial ports present")
        ->fallthrough();
    app.add_subcommand(
           "info", "Show the image as the programming passes will see it (no device needed)")
        ->fallthrough();
    CLI::App* station = app.add_subcommand(
        "station", std::string("Upgrade each target once as it is plugged in, until ") +
                       STATION_STOP_HELP);
    station->fallthrough();
    station->add_option("--settle", options->settleSeconds,
                        "Seconds a device must stay plugged in before its upgrade (default 2)")
        ->check(CLI::Range(0.0, 3600.0));
    station->footer(AlsoTakes(app, {{"--port"}, {"--slots"}, {"--log"}, {"--log-allow-network"},
                                    {"--http"}, {"--central"}, {"--station-name"},
                                    {"--silence-limit"}, {"--hex"}, {"--lenient-hex"},
                                    {"--simulate"}, {"--fast"}, {"--json"}, {"--allow-stand-in"},
                                    {"--expect-sha256"}, {"--signature"}, {"--trusted-key"},
                                    {"--allow-downgrade"}, {"--quiet"}}));
    AddLogCommand(app, options);
    CLI::App* dashboard = app.add_subcommand(
        "dashboard", "Serve the whole site's page, read-only, over every station in the central "
                     "record: --central CONNINFO --http [ADDR:]PORT; Ctrl-C stops" +
                         UnlessBuilt(CentralRecordBuilt() && StationPageBuilt()));
    dashboard->fallthrough();
    dashboard->footer(AlsoTakes(
        app, {{"--central", "The central record to show, a PostgreSQL database (a libpq "
                            "connection string or URI; default: KORVAT_CENTRAL)" +
                                UnlessBuilt(CentralRecordBuilt())},
              {"--http", "Serve the site's page and JSON API at [ADDR:]PORT (127.0.0.1 "
                         "unless ADDR is given)" +
                             UnlessBuilt(StationPageBuilt())}}));
    CLI::App* doctor = app.add_subcommand(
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
    doctor->footer(AlsoTakes(app, {{"--json"}}));
    CLI::App* central = app.add_subcommand(
        "central", "The central record, as the owner of its database: init CONNINFO");
    central->require_subcommand(1, 1);
    CLI::App* init = central->add_subcommand(
        "init", "Make the central record's tables, or migrate them to this version, as the "
                "database's owner (once for a site, and after an upgrade of the program)");
    init->add_option("CONNINFO", options->central,
                     "The owner's libpq connection string or URI (the password in ~/.pgpass)")
        ->required();
}

// An empty value ("--name=" or "--name ''") is refused before the parse: an
// unset variable in a script must not quietly turn a check off.
int RefuseEmptyValues(int argc, const char* const* argv, std::ostream& err)
{
    const std::pair<const char*, std::string> wanted[] = {
        {"--expect-sha256", "the image's SHA-256 as 64 hexadecimal digits"},
        {"--central", "a libpq connection string or URI"},
        {"--station-name", "the station's name"},
        {"--port", std::string("a serial port's path or '") + FLASH_PORT_AUTO +
                       "' (no --port means USB)"}};
    for (const auto& [name, what] : wanted) {
        if (GivenEmpty(argc, argv, name)) {
            return UsageError(err, std::string(name) + " is empty: give " + what);
        }
    }
    return -1;
}

// The values that are wrong whatever the command: a port's name, the
// number of ports, the digest, the log's dates.
int CheckValues(const CLI::App& app, TFlashOptions* options, std::ostream& err)
{
    for (const std::string& each : options->ports) {
        // A name that can never be a port is a mistake in the command, not
        // a device that is missing.
        if (each != FLASH_PORT_AUTO && PortNameIsBadInput(each)) {
            std::string message = "--port " + each + " is not a serial port's name";
            std::istringstream advice(PortOpenAdvice(TPortOpenProblem::NOT_A_PORT_NAME));
            for (std::string adviceLine; std::getline(advice, adviceLine);) {
                message += "\n  " + adviceLine;
            }
            return UsageError(err, message);
        }
    }
    if (options->ports.size() == 1) {
        options->port = options->ports.front();
    } else if (options->ports.size() > 1 && !options->all && !app.got_subcommand("station")) {
        return UsageError(err, "several --port options need --all or station");
    }
    if (!options->expectSha256.empty()) {
        std::string& hex = options->expectSha256;
        for (char& c : hex) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (hex.size() != 64 ||
            hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
            return UsageError(err, "--expect-sha256 takes 64 hexadecimal digits");
        }
    }
    if (!options->signatureFiles.empty() &&
        options->signatureFiles.size() != options->hexFiles.size()) {
        return UsageError(err, "--signature is given once for each --hex file, in their order");
    }
    // A signature no key checks would let the user believe the file was.
    if (!options->signatureFiles.empty() && options->trustedKeys.empty() &&
        BuiltInTrustedKeys().empty()) {
        return UsageError(err, "--signature needs a key to check it: give --trusted-key KEY");
    }
    const CLI::App* log = app.get_subcommand("log");
    for (const auto& [name, value] : {std::pair{"--since", &options->since},
                                      std::pair{"--until", &options->until}}) {
        if (log->count(name) > 0 && !IsLogDate(*value)) {
            return UsageError(err, name + (" '" + *value) +
                                       "' is not a date: give YYYY-MM-DD or "
                                       "YYYY-MM-DDTHH:MM:SSZ (UTC)");
        }
    }
    return -1;
}

// A file option whose file is named after a device: on Windows that name is
// the device in every folder (a log called aux.sqlite hangs, con.sqlite
// waits for the keyboard, a trace called com1.txt vanishes), so it is
// refused before anything is opened.
int RefuseDeviceNames(const TFlashOptions& options, std::ostream& err)
{
    if (!DEVICE_NAMES_IN_EVERY_FOLDER) {
        return -1;
    }
    std::vector<std::pair<const char*, const std::string*>> files = {
        {"--log", &options.logPath},
        {"--trace", &options.traceFile},
        {"--capture", &options.captureFile},
        {"--slots", &options.slotsFile}};
    for (const std::string& hex : options.hexFiles) {
        files.emplace_back("--hex", &hex);
    }
    for (const auto& [name, path] : files) {
        const std::string device = WindowsDeviceName(*path);
        if (!device.empty()) {
            return UsageError(err, std::string(name) + " " + *path + ": Windows keeps the name " +
                                       device +
                                       " for a device in every folder (CON, PRN, AUX, NUL, "
                                       "COM1 to COM9, LPT1 to LPT9, with any extension): give "
                                       "the file another name");
        }
    }
    return -1;
}

// The command given, as options->command and as the place the options are
// checked against.
TPlace GivenPlace(const CLI::App& app, TFlashOptions* options)
{
    for (auto place = static_cast<std::size_t>(TPlace::STATION); place < std::size(PLACES);
         ++place) {
        if (app.got_subcommand(PLACES[place].name)) {
            options->command = PLACES[place].command;
            return static_cast<TPlace>(place);
        }
    }
    return options->all ? TPlace::ALL : TPlace::UPGRADE;
}

const char* const CAPTURE_ALONE = "--capture records a single upgrade: it does not go with "
                                  "--all, station, list, info, log or doctor";
const char* const SLOTS_AND_LOG = "--slots and --log go with --all, station or log";
const char* const WITH_MANY = " goes with --all or station";

// Where each option is taken. Its cells, one a place, in TPlace's order:
//   '+' taken there, '-' it "does not apply to" that command, 'g' refused
//   with the row's own words. When several options are out of place, the
//   first row's refusal is the one given. --http, the last row, is checked
//   apart (see ParseFlashOptions).
struct TOptionPlace {
    std::string name;
    bool given;
    const char* cells;
    std::string refusal;  // for 'g'; empty: the name and WITH_MANY
};

std::vector<TOptionPlace> OptionPlaces(const CLI::App& app, const TFlashOptions& o)
{
    const bool autoPort = std::find(o.ports.begin(), o.ports.end(), FLASH_PORT_AUTO) !=
                          o.ports.end();
    //                                                                 upgrade
    //                                                                 |--all
    //                                                                 ||station
    //                                                                 |||list
    //                                                                 ||||info
    //                                                                 |||||log
    //                                                                 ||||||dashboard
    //                                                                 |||||||doctor
    //                                                                 ||||||||central
    return {
        {"--capture", !o.captureFile.empty(),                         "+gggggggg", CAPTURE_ALONE},
        {"--capture-mask-serial", o.captureMaskSerial,                "+gggggggg", CAPTURE_ALONE},
        {"--force", o.force,                                          "+gggggggg", CAPTURE_ALONE},
        // central init's CONNINFO is held where --central's value is.
        {"--central", !o.central.empty(),                             "g++gg++g+",
         "--central goes with --all, station, log or dashboard"},
        {"--station-name", app.count("--station-name") > 0,           "g++gggggg", ""},
        {"--all", o.all,                                              "++-------", ""},
        {"--slots", !o.slotsFile.empty(),                             "g++gg----", SLOTS_AND_LOG},
        {"--log", !o.logPath.empty(),                                 "g++gg+---", SLOTS_AND_LOG},
        {"--silence-limit", app.count("--silence-limit") > 0,         "g++gg----", ""},
        {"--log-allow-network", app.count("--log-allow-network") > 0, "g++gg----", ""},
        {"--hex", !o.hexFiles.empty(),                                "+++-+----", ""},
        {"--lenient-hex", o.lenientHex,                               "+++-++---", ""},
        {"--port", !o.ports.empty(),                                  "+++------", ""},
        {"--port auto", autoPort,                                     "+--+++++-", ""},
        {"--simulate", o.simulate,                                    "++++-----", ""},
        {"--serial", !o.serial.empty(),                               "+----+---", ""},
        {"--trace", !o.traceFile.empty(),                             "+--------", ""},
        {"--json", o.json,                                            "+++----+-", ""},
        {"--fast", o.fast,                                            "+++------", ""},
        {"--allow-stand-in", o.allowStandIn,                          "+++--+---", ""},
        {"--expect-sha256", !o.expectSha256.empty(),                  "+++-+----", ""},
        {"--signature", !o.signatureFiles.empty(),                    "+++------", ""},
        {"--trusted-key", !o.trustedKeys.empty(),                     "+++------", ""},
        {"--allow-downgrade", o.allowDowngrade,                       "+++------", ""},
        {"--http", !o.http.empty(),                                   "g++gg-+--", ""},
    };
}

// Refuses the first of `rows` that is given where it is not taken. Returns
// -1 when there is none.
int CheckPlaces(std::span<const TOptionPlace> rows, TPlace place, std::ostream& err)
{
    const auto column = static_cast<std::size_t>(place);
    for (const TOptionPlace& row : rows) {
        const char cell = row.cells[column];
        if (!row.given || cell == '+') {
            continue;
        }
        if (cell == '-') {
            return UsageError(err, row.name + " does not apply to '" + PLACES[column].name + "'");
        }
        return UsageError(err, row.refusal.empty() ? row.name + WITH_MANY : row.refusal);
    }
    return -1;
}

// What an option needs beside it, where it is taken.
int CheckCompanions(const CLI::App& app, const TFlashOptions& options, TPlace place,
                    std::ostream& err)
{
    if (options.captureMaskSerial && options.captureFile.empty()) {
        return UsageError(err, "--capture-mask-serial goes with --capture FILE");
    }
    if (options.force && options.captureFile.empty()) {
        return UsageError(err, "--force goes with --capture FILE");
    }
    // A capture replaces its file: one that exists (a link too, even one to
    // nothing) is kept unless the user says to replace it.
    std::error_code unknown;
    if (!options.captureFile.empty() && !options.force &&
        std::filesystem::symlink_status(PathFromUtf8(options.captureFile), unknown).type() !=
            std::filesystem::file_type::not_found) {
        return UsageError(err, "the capture file " + options.captureFile +
                                   " exists: give --force to replace it, or another FILE");
    }
    const CLI::App* log = app.get_subcommand("log");
    if ((log->count("--station") > 0 || log->count("--host") > 0) && options.central.empty()) {
        return UsageError(err, "--station and --host read the central record: give --central "
                               "CONNINFO");
    }
    if (place == TPlace::DASHBOARD && (options.central.empty() || options.http.empty())) {
        return UsageError(err, "dashboard needs --central CONNINFO (or KORVAT_CENTRAL) and "
                               "--http [ADDR:]PORT");
    }
    if (place == TPlace::UPGRADE && !options.serial.empty() && !options.port.empty() &&
        options.port != FLASH_PORT_AUTO) {
        return UsageError(err, std::string("--serial picks a device only with no --port or "
                                           "--port ") +
                                   FLASH_PORT_AUTO);
    }
    return -1;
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
    AddUpgradeOptions(app, options);
    AddStationOptions(app, options);
    AddCommands(app, options);
    if (const int status = RefuseEmptyValues(argc, argv, err); status >= 0) {
        return status;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error, out, err);
        return status == 0 ? FLASH_EXIT_OK : FLASH_EXIT_USAGE;
    }
    if (const int status = CheckValues(app, options, err); status >= 0) {
        return status;
    }
    if (const int status = RefuseDeviceNames(*options, err); status >= 0) {
        return status;
    }
    const TPlace place = GivenPlace(app, options);
    // A station reads KORVAT_CENTRAL when --central is not given; a log or
    // an upgrade does not, so that setting it on a station PC changes
    // nothing else.
    const bool uploads =
        place == TPlace::ALL || place == TPlace::STATION || place == TPlace::DASHBOARD;
    const char* fromEnvironment = std::getenv("KORVAT_CENTRAL");
    const bool centralFromEnvironment =
        uploads && options->central.empty() && fromEnvironment && *fromEnvironment;
    if (centralFromEnvironment) {
        options->central = fromEnvironment;
    }
    const std::vector<TOptionPlace> rows = OptionPlaces(app, *options);
    const std::span<const TOptionPlace> all(rows);
    if (const int status = CheckPlaces(all.first(all.size() - 1), place, err); status >= 0) {
        return status;
    }
    if (const int status = CheckCompanions(app, *options, place, err); status >= 0) {
        return status;
    }
    // Refused before anything is opened, the station's log included.
    if (!options->http.empty() && !StationPageBuilt()) {
        err << "korvat-flash: --http: the station's page is not in this build\n";
        return FLASH_EXIT_USAGE;
    }
    if (!options->central.empty() && !CentralRecordBuilt()) {
        err << "korvat-flash: "
            << (centralFromEnvironment    ? "KORVAT_CENTRAL"
                : place == TPlace::CENTRAL ? "central init"
                                           : "--central")
            << ": the central record is not in this build (it needs libpq, which "
               "this build lacks); run without it, and the attempts stay in this PC's "
               "station log\n";
        return FLASH_EXIT_USAGE;
    }
    // --http after the build's missing features: a build without the page
    // says so, whichever command --http was given to.
    return CheckPlaces(all.last(1), place, err);
}
