// korvat-flash's command line: what each form of it runs, and what it refuses.

#include "cli/flash_options.h"
#include "cli/host_system.h"
#include "station/central_built.h"
#include "web/page_built.h"

#include "support/file_text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Feeds command lines held in memory to ParseFlashOptions and checks the status it returns, the
// options it fills in and the text it writes to the two streams given. One helper builds argv and
// returns all of that as a single value, and tables of cases go through it in loops that name the
// case at hand. A status of -1 means the command line was accepted and its command is to run;
// other statuses are exit statuses. What is expected depends in places on the platform and on
// whether the build has the station's page and the central record, so those tests branch on both.
struct TParse {
    int status;
    TFlashOptions options;
    std::string out;
    std::string err;
};

// Takes the arguments by value because it puts the program's name in front of them; callers write
// only what a user would type after it.
TParse Parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "korvat-flash");
    std::vector<const char*> argv;
    // The pointers lead into the strings of args, so the insertion above has to come first: a
    // vector that grows afterwards could move its strings and leave argv dangling.
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    TParse parse;
    std::ostringstream out;
    std::ostringstream err;
    // argv has no null pointer after its last element, so the count is the one mark of its end.
    // status has no value until this call returns.
    parse.status = ParseFlashOptions(static_cast<int>(argv.size()), argv.data(), &parse.options,
                                     out, err);
    parse.out = out.str();
    parse.err = err.str();
    return parse;
}

// The table checks only that a line is accepted and which command it selects; the parses after the
// loop check what the options were filled with.
TEST(FlashOptions, AcceptedCommandLinesRunTheirCommand)
{
    struct TCase {
        const char* name;
        std::vector<std::string> args;
        TFlashCommand command;
    };
    // An empty list of arguments leaves argv with the program's name alone, and that still selects
    // the upgrade. The test creates none of the files named here.
    const TCase cases[] = {
        {"no arguments: the upgrade", {}, TFlashCommand::UPGRADE},
        {"files, port, fast, trace",
         {"--hex", "a.hex", "--hex", "b.hex", "--port", SERIAL_PORT_EXAMPLE, "--fast", "--trace",
          "t.txt", "-v"},
         TFlashCommand::UPGRADE},
        {"simulated, by serial", {"--simulate", "--serial", "KV01", "-q"}, TFlashCommand::UPGRADE},
        {"json for scripts", {"--simulate", "--json"}, TFlashCommand::UPGRADE},
        {"captured, serial masked", {"--capture", "c.capture", "--capture-mask-serial"},
         TFlashCommand::UPGRADE},
        {"stand-in allowed", {"--port", SERIAL_PORT_EXAMPLE, "--allow-stand-in"},
         TFlashCommand::UPGRADE},
        {"list", {"list"}, TFlashCommand::LIST},
        {"list of the simulated library", {"list", "--simulate"}, TFlashCommand::LIST},
        {"info with files", {"info", "--hex", "a.hex", "--hex", "b.hex"}, TFlashCommand::INFO},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TParse parse = Parse(c.args);
        // On a failure the parser's own error text is printed, which says why a line that should
        // pass was refused.
        EXPECT_EQ(parse.status, -1) << parse.err;
        EXPECT_EQ(parse.options.command, c.command);
    }
    const TParse files = Parse({"info", "--hex", "a.hex", "--hex", "b.hex"});
    // The parentheses around the expected vector keep the preprocessor from taking the comma
    // inside its braces as one between macro arguments. The comparison also fixes the order: files
    // are kept as they were given.
    EXPECT_EQ(files.options.hexFiles, (std::vector<std::string>{"a.hex", "b.hex"}));
    const TParse upgrade = Parse({"--port", SERIAL_PORT_EXAMPLE, "--fast", "--trace", "t.txt"});
    EXPECT_EQ(upgrade.options.port, SERIAL_PORT_EXAMPLE);
    EXPECT_TRUE(upgrade.options.fast);
    EXPECT_EQ(upgrade.options.traceFile, "t.txt");
    // Each of these two flags is checked both ways, off when it is not given and on when it is, so
    // neither a wrong default nor an option that sets nothing passes.
    EXPECT_FALSE(upgrade.options.json);
    EXPECT_TRUE(Parse({"--json"}).options.json);
    EXPECT_FALSE(upgrade.options.allowStandIn);
    EXPECT_TRUE(Parse({"--allow-stand-in"}).options.allowStandIn);
    // A capture onto a file that exists is refused without --force, so this line is accepted only
    // while the working folder holds no c.capture.
    const TParse captured = Parse({"--capture", "c.capture", "--capture-mask-serial"});
    EXPECT_EQ(captured.options.captureFile, "c.capture");
    EXPECT_TRUE(captured.options.captureMaskSerial);
}

// All refusals share one exit status, so each case also names a piece of the message. Without it,
// a line refused for some other reason would still pass.
TEST(FlashOptions, RefusedCommandLinesEndWithUsageStatus)
{
    struct TCase {
        const char* name;
        std::vector<std::string> args;
        // A part of the message, not the whole. Where it is just the option's or command's own
        // word, such as "frobnicate", the rest of the wording is left open.
        const char* inError;
    };
    // An empty value is tried both as an argument of its own and after '='. Both must give the
    // same "is empty" message, also when --all or station stands on the line, before or after it.
    const TCase cases[] = {
        {"unknown option", {"--frobnicate"}, "frobnicate"},
        {"unknown command", {"flash"}, "flash"},
        {"port and simulate", {"--port", SERIAL_PORT_EXAMPLE, "--simulate"}, "excludes"},
        {"port and serial", {"--port", SERIAL_PORT_EXAMPLE, "--serial", "X"},
         "--serial picks a device only"},
        {"verbose and quiet", {"-v", "-q"}, "excludes"},
        {"empty port", {"--port", ""}, "--port is empty"},
        {"empty port after '='", {"--port=", "--all"}, "--port is empty"},
        // An unset variable must not turn the digest guard off.
        {"empty digest", {"--expect-sha256", ""}, "--expect-sha256 is empty"},
        {"empty digest after '='", {"--expect-sha256=", "station"}, "--expect-sha256 is empty"},
        {"empty digest, --all", {"--all", "--expect-sha256", ""}, "--expect-sha256 is empty"},
        {"digest without its value", {"--expect-sha256"}, "expect-sha256"},
        {"a signature without its file", {"--signature", "s"},
         "--signature is given once for each --hex file"},
        {"more signatures than files", {"--hex", "h", "--signature", "s", "--signature", "t"},
         "--signature is given once for each --hex file"},
        {"negative limit", {"log", "--limit", "-5"}, "--limit: give a whole number, 0 or more"},
        {"limit that is no number", {"log", "--limit", "all"}, "--limit: give a whole number"},
        {"hex without a file", {"--hex"}, "hex"},
        {"a list is no session to capture", {"list", "--capture", "c"},
         "--capture records a single upgrade"},
        {"many devices are no one session", {"--all", "--capture", "c"},
         "--capture records a single upgrade"},
        {"masking without a capture", {"--capture-mask-serial"},
         "--capture-mask-serial goes with --capture FILE"},
        {"list takes no files", {"list", "--hex", "a.hex"}, "--hex does not apply to 'list'"},
        {"list takes no port", {"list", "--port", SERIAL_PORT_EXAMPLE}, "--port"},
        {"info needs no device", {"info", "--simulate"}, "--simulate does not apply to 'info'"},
        {"info sends nothing to trace", {"info", "--trace", "t"}, "--trace"},
        {"list has no JSON result", {"list", "--json"}, "--json does not apply to 'list'"},
        {"info has no JSON result", {"info", "--json"}, "--json does not apply to 'info'"},
        {"list writes nothing", {"list", "--allow-stand-in"},
         "--allow-stand-in does not apply to 'list'"},
        {"info writes nothing", {"info", "--allow-stand-in"},
         "--allow-stand-in does not apply to 'info'"},
        // Either way round, a list or the image must not upgrade every device.
        {"a list upgrades nothing", {"list", "--all"}, "--all does not apply to 'list'"},
        {"the image upgrades nothing", {"--all", "info"}, "--all does not apply to 'info'"},
        // Given at all, whatever its value, as log and the upgrade already held.
        {"a doctor keeps no log", {"doctor", "--log-allow-network=false"},
         "--log-allow-network does not apply to 'doctor'"},
        {"empty central", {"--all", "--central", ""}, "--central is empty"},
        {"empty station name", {"station", "--station-name="}, "--station-name is empty"},
        {"an upgrade has no central record", {"--central", "host=db"},
         "--central goes with --all, station, log or dashboard"},
        {"a name for a station only", {"log", "--station-name", "b"},
         "--station-name goes with --all or station"},
        {"station filter without the record", {"log", "--station", "b"},
         "give --central CONNINFO"},
        {"a dashboard needs a page", {"dashboard", "--central", "host=db"},
         "dashboard needs --central CONNINFO (or KORVAT_CENTRAL) and --http"},
        {"a dashboard upgrades nothing", {"dashboard", "--central", "h", "--http", "0", "--simulate"},
         "--simulate does not apply to 'dashboard'"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TParse parse = Parse(c.args);
        EXPECT_EQ(parse.status, FLASH_EXIT_USAGE);
        // find returns npos when the piece is missing, so anything else means that the message
        // holds it.
        EXPECT_NE(parse.err.find(c.inError), std::string::npos) << parse.err;
    }
}

// Each option against each command: taken (""), refused as not applying to
// that command ("-"), or refused with the message given. The dashboard is
// given the --central and --http it needs, so that only the option is wrong.
// A capture replaces its file: one that is there already, a link to nothing
// too (the capture would make its target), is replaced only with --force.
TEST(FlashOptions, ACaptureOntoAFileThatExistsNeedsForce)
{
    TTempDir folder("korvat-options-capture");
    const std::string existing = folder.File("old.capture");
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before the first case is parsed.
    std::ofstream(existing, std::ios::binary) << "an earlier session\n";
    const std::string dangling = folder.File("link.capture");
    // Windows lets only some users make links: there the link cases go.
    std::error_code linkError;
    // The overload with an error code reports a failure in linkError instead of throwing. The
    // folder "missing" is never made, so the link leads to nothing.
    std::filesystem::create_symlink(folder.File("missing/target"), dangling, linkError);
    // Only a name: no file is created, which is what makes the first case a new file.
    const std::string fresh = folder.File("new.capture");
    const struct {
        const char* name;
        std::vector<std::string> args;
        // Either -1 for accepted or 2 for refused; the loop asks for the message about --force
        // only with 2.
        int status;
    } cases[] = {
        {"a new file", {"--capture", fresh}, -1},
        {"a file that exists", {"--capture", existing}, 2},
        {"a link to nothing", {"--capture", dangling}, 2},
        {"a file that exists, replaced", {"--capture", existing, "--force"}, -1},
        {"a link, followed", {"--force", "--capture", dangling}, -1},
    };
    // --force is tried after --capture and before it, so its place on the line must not matter.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Looks for the link's path among the arguments, so that without a link both link cases
        // are left out and the other three still run.
        if (linkError && std::find(c.args.begin(), c.args.end(), dangling) != c.args.end()) {
            continue;
        }
        const TParse parse = Parse(c.args);
        EXPECT_EQ(parse.status, c.status) << parse.err;
        if (c.status == 2) {
            EXPECT_NE(parse.err.find("exists: give --force to replace it"), std::string::npos)
                << parse.err;
        }
    }
    // Read after the loop, when the case with --force has been accepted too: agreeing to replace a
    // file leaves it as it was, and parsing must not open it for writing.
    EXPECT_EQ(FileText(existing), "an earlier session\n") << "parsing changed the file";
}

// Puts every option of the table after every command and compares each refusal with its whole
// text. A new option needs a row, and a new command needs a cell in each row. The station and
// --all columns also count on KORVAT_CENTRAL being unset, since a build without the central record
// refuses those commands when it is set.
TEST(FlashOptions, EachCommandRefusesTheOptionsItDoesNotTake)
{
    // These texts are shared by several cells. They are compared in full below, so a change of the
    // program's wording has to be made here as well.
    const char* const capture =
        "--capture records a single upgrade: it does not go with --all, station, list, info, "
        "log or doctor";
    const char* const slotsAndLog = "--slots and --log go with --all, station or log";
    const char* const central = "--central goes with --all, station, log or dashboard";
    const char* const name = "--station-name goes with --all or station";
    const char* const ports = "several --port options need --all or station";
    // The order is that of the cells in each row, and the loop knows the dashboard by its index,
    // 6. The empty entry is the plain upgrade, which has no command word.
    const std::vector<std::vector<std::string>> commands = {
        {}, {"--all"}, {"station"}, {"list"}, {"info"}, {"log"}, {"dashboard"}, {"doctor"}};
    struct TRow {
        std::vector<std::string> option;
        // One cell a command, in the order of `commands`.
        std::vector<std::string> cells;
    };
    // Values are chosen to pass the parser, so that a refusal is about the option and not its
    // value: the digest, for one, is 64 characters long, as a SHA-256 in hex is. The row for --all
    // meets the command --all as well, where giving it twice is accepted. The row for --capture
    // needs a working folder without a file named c.
    const TRow rows[] = {
        //                              upgrade --all station list info log dashboard doctor
        {{"--hex", "a.hex"},           {"", "", "", "-", "", "-", "-", "-"}},
        {{"--lenient-hex"},            {"", "", "", "-", "", "", "-", "-"}},
        {{"--port", SERIAL_PORT_EXAMPLE}, {"", "", "", "-", "-", "-", "-", "-"}},
        {{"--port", "auto"},
         {"", "--port auto does not apply to '--all'", "--port auto does not apply to 'station'",
          "-", "-", "-", "-", "-"}},
        {{"--port", SERIAL_PORT_EXAMPLE, "--port", SERIAL_PORT_EXAMPLE},
         {ports, "", "", ports, ports, ports, ports, ports}},
        {{"--simulate"},               {"", "", "", "", "-", "-", "-", "-"}},
        {{"--serial", "X"},            {"", "-", "-", "-", "-", "", "-", "-"}},
        {{"--fast"},                   {"", "", "", "-", "-", "-", "-", "-"}},
        {{"--trace", "t"},             {"", "-", "-", "-", "-", "-", "-", "-"}},
        {{"--capture", "c"},           {"", capture, capture, capture, capture, capture, capture,
                                        capture}},
        {{"--capture-mask-serial"},
         {"--capture-mask-serial goes with --capture FILE", capture, capture, capture, capture,
          capture, capture, capture}},
        {{"--force"},
         {"--force goes with --capture FILE", capture, capture, capture, capture, capture,
          capture, capture}},
        {{"--json"},                   {"", "", "", "-", "-", "-", "-", ""}},
        {{"--allow-stand-in"},         {"", "", "", "-", "-", "", "-", "-"}},
        {{"--expect-sha256", std::string(64, 'a')}, {"", "", "", "-", "", "-", "-", "-"}},
        {{"--trusted-key", "k"},       {"", "", "", "-", "-", "-", "-", "-"}},
        {{"--all"},                    {"", "", "-", "-", "-", "-", "-", "-"}},
        {{"--slots", "s"},             {slotsAndLog, "", "", slotsAndLog, slotsAndLog, "-", "-",
                                        "-"}},
        {{"--log", "l"},               {slotsAndLog, "", "", slotsAndLog, slotsAndLog, "", "-",
                                        "-"}},
        {{"--http", "0"},
         {"--http goes with --all or station", "", "", "--http goes with --all or station",
          "--http goes with --all or station", "-", "", "-"}},
        {{"--central", "h"},           {central, "", "", central, central, "", "", central}},
        {{"--station-name", "n"},      {name, "", "", name, name, name, name, name}},
        {{"--log-allow-network"},
         {"--log-allow-network goes with --all or station", "", "",
          "--log-allow-network goes with --all or station",
          "--log-allow-network goes with --all or station", "-", "-", "-"}},
        {{"--silence-limit", "10"},
         {"--silence-limit goes with --all or station", "", "",
          "--silence-limit goes with --all or station",
          "--silence-limit goes with --all or station", "-", "-", "-"}},
        {{"-v"},                       {"", "", "", "", "", "", "", ""}},
        {{"-q"},                       {"", "", "", "", "", "", "", ""}},
        {{"--worker-events"},          {"", "", "", "", "", "", "", ""}},
    };
    // A build without the page or the central record refuses them as missing.
    const std::string noPage = "korvat-flash: --http: the station's page is not in this build\n";
    // Ends before the end of the message, unlike the page's text above it, because it is compared
    // only as a beginning.
    const std::string noCentral = "korvat-flash: --central: the central record is not in this "
                                  "build";
    for (const TRow& row : rows) {
        // Stops the test at a row of the wrong length, before the inner loop could read past the
        // end of its cells.
        ASSERT_EQ(row.cells.size(), commands.size()) << row.option.front();
        for (std::size_t k = 0; k < commands.size(); ++k) {
            std::vector<std::string> args = commands[k];
            args.insert(args.end(), row.option.begin(), row.option.end());
            const bool dashboard = k == 6;
            for (const char* needed : {"--central", "--http"}) {
                // Adds whichever of the two the row does not test itself. The row for --hex gives
                // "dashboard --hex a.hex --central 0 --http 0", while the row for --http gets only
                // --central added, so that neither option is given twice.
                if (dashboard && row.option.front() != needed) {
                    args.insert(args.end(), {needed, "0"});
                }
            }
            // Serves as the trace and also as the text searched for --http and --central, so it
            // has to be built after the dashboard's additions, which count as given.
            std::string line = "korvat-flash";
            for (const std::string& arg : args) {
                line += " " + arg;
            }
            SCOPED_TRACE(line);
            const bool http = line.find("--http") != std::string::npos;
            const bool hasCentral = line.find("--central") != std::string::npos;
            const std::string& cell = row.cells[k];
            const TParse parse = Parse(args);
            // The order of these branches is the order in which the parser is expected to refuse.
            // Away from the dashboard a missing page comes before the question whether --http
            // applies: "list --http 0" gets the page's message in such a build. On the dashboard
            // an option that does not apply is named first, so only an empty cell expects the
            // page's message there.
            if (http && !StationPageBuilt() && (cell.empty() || !dashboard) &&
                cell.rfind("--central", 0) != 0) {
                EXPECT_EQ(parse.status, FLASH_EXIT_USAGE);
                EXPECT_EQ(parse.err, noPage);
            } else if (cell.empty() && hasCentral && !CentralRecordBuilt()) {
                // Reached only where the cell expects acceptance: a cell with a refusal keeps its
                // own message in a build without the central record too. When the page is missing
                // as well, the dashboard has already been dealt with by the branch above.
                EXPECT_EQ(parse.status, FLASH_EXIT_USAGE);
                EXPECT_EQ(parse.err.rfind(noCentral, 0), 0u) << parse.err;
            } else if (cell.empty()) {
                EXPECT_EQ(parse.status, -1) << parse.err;
            } else {
                // The upgrade has no word to quote. Its column therefore holds no "-", only empty
                // cells and full messages.
                const std::string command = commands[k].empty() ? "" : commands[k].front();
                // Turns "-" into the common message: --hex with list gives "--hex does not apply
                // to 'list'". Only the option's name is used, not its value.
                const std::string refusal = cell == "-" ? row.option.front() +
                                                              " does not apply to '" + command +
                                                              "'"
                                                        : cell;
                EXPECT_EQ(parse.status, FLASH_EXIT_USAGE);
                // Compares everything written to the error stream, so a second message or a
                // changed closing line fails here.
                EXPECT_EQ(parse.err, "korvat-flash: " + refusal +
                                         "\nRun with --help for more information.\n");
            }
        }
    }
}

// central init takes the owner's connection string and nothing else: no
// option of an upgrade or a station, and never KORVAT_CENTRAL, which is a
// station's login.
TEST(FlashOptions, CentralInitTakesTheOwnersConnectionStringAndNothingElse)
{
    // The connection string is one argument although it has a space in it, and it has to arrive in
    // options.central in one piece.
    const TParse init = Parse({"central", "init", "host=db user=korvat_owner"});
    if (CentralRecordBuilt()) {
        EXPECT_EQ(init.status, -1) << init.err;
        EXPECT_EQ(init.options.command, TFlashCommand::CENTRAL_INIT);
        EXPECT_EQ(init.options.central, "host=db user=korvat_owner");
    } else {
        // The message begins with "central init", the command that was typed, and not with
        // --central, which was not given.
        EXPECT_EQ(init.status, FLASH_EXIT_USAGE);
        EXPECT_NE(init.err.find("korvat-flash: central init: the central record is not in "
                                "this build"),
                  std::string::npos)
            << init.err;
    }
    // Expected in every build alike, so these cases do not ask CentralRecordBuilt: a wrong line
    // has to be told its own mistake even where the record is missing.
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* inError;
    } refused[] = {
        {"no connection string", {"central", "init"}, "CONNINFO is required"},
        {"no command", {"central"}, "subcommand"},
        {"an upgrade's option", {"--simulate", "central", "init", "h"},
         "--simulate does not apply to 'central'"},
        {"many devices", {"--all", "central", "init", "h"}, "--all does not apply to 'central'"},
        {"an option after it", {"central", "init", "h", "--json"}, "not expected"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const TParse parse = Parse(c.args);
        EXPECT_EQ(parse.status, FLASH_EXIT_USAGE);
        EXPECT_NE(parse.err.find(c.inError), std::string::npos) << parse.err;
    }
}

// KORVAT_CENTRAL stands for --central where something uploads or serves
// the site; a log and an upgrade read it only when told. Where the build
// has no central record, either is refused, naming which was given.
TEST(FlashOptions, TheCentralRecordComesFromTheOptionOrTheEnvironment)
{
    // Sets the variable when constructed and removes it when the test ends, also after a failed
    // check. Left set, it would reach later tests, and in a build without the central record their
    // station command lines would be refused.
    struct TEnvironment {
#ifdef _WIN32
        TEnvironment() { _putenv_s("KORVAT_CENTRAL", "host=site-db dbname=korvat"); }
        // On Windows an empty value removes the variable from the environment.
        ~TEnvironment() { _putenv_s("KORVAT_CENTRAL", ""); }
#else
        // The last argument lets the new value replace one that the environment already has.
        TEnvironment() { setenv("KORVAT_CENTRAL", "host=site-db dbname=korvat", 1); }
        ~TEnvironment() { unsetenv("KORVAT_CENTRAL"); }
#endif
    } environment;
    // All five lines are parsed while the variable is set. What differs is the command and whether
    // --central is on the line.
    const TParse station = Parse({"station", "--station-name", "bench-2"});
    const TParse given = Parse({"--all", "--central", "host=other"});
    const TParse log = Parse({"log"});
    const TParse upgrade = Parse({});
    const TParse site = Parse({"log", "--central", "host=db", "--station", "bench-2", "--host", "pc4"});
    if (!CentralRecordBuilt()) {
        EXPECT_EQ(site.status, FLASH_EXIT_USAGE);
        EXPECT_EQ(station.status, FLASH_EXIT_USAGE);
        // Only the variable was set for this one, so the message has to name the variable; the
        // next check expects --central, which was typed.
        EXPECT_NE(station.err.find("KORVAT_CENTRAL: the central record is not in this build"),
                  std::string::npos)
            << station.err;
        EXPECT_NE(given.err.find("--central: the central record is not in this build"),
                  std::string::npos)
            << given.err;
    } else {
        EXPECT_EQ(station.status, -1) << station.err;
        EXPECT_EQ(station.options.central, "host=site-db dbname=korvat");
        EXPECT_EQ(station.options.stationName, "bench-2");
        // --all would take the variable's value, so finding host=other shows that the option wins
        // over the environment.
        EXPECT_EQ(given.options.central, "host=other");
        EXPECT_EQ(site.status, -1) << site.err;
        EXPECT_EQ(site.options.command, TFlashCommand::LOG);
        EXPECT_EQ(site.options.stationFilter, "bench-2");
        EXPECT_EQ(site.options.hostFilter, "pc4");
    }
    // Outside the branches because it holds in both kinds of build: these two do not read the
    // variable, so even a build without the central record accepts them with central left empty.
    EXPECT_EQ(log.status, -1) << log.err;
    EXPECT_EQ(log.options.central, "");
    EXPECT_EQ(upgrade.status, -1) << upgrade.err;
    EXPECT_EQ(upgrade.options.central, "");
}

// The log's bounds: a real calendar date, or a time as the log writes it,
// in UTC; anything else is refused with the accepted forms named.
TEST(FlashOptions, LogDatesAreCalendarDatesOrLogTimes)
{
    struct TCase {
        const char* value;
        bool accepted;
    };
    // The refused values each miss by one thing: a month or day out of range, an hour of 24, no Z,
    // a space for the T, or digits not padded. "+026-12-15" has the right length and its dashes in
    // the right places, so it is refused only if every place of the year must be a digit.
    const TCase cases[] = {
        {"2026-12-15", true},
        {"2024-02-29", true},  // a leap year
        {"2000-02-29", true},  // divisible by 400
        {"2026-12-15T08:30:00Z", true},
        {"2026-12-31T23:59:59Z", true},
        {"2026-13-45", false},
        {"2026-02-30", false},
        {"2026-02-29", false},
        {"1900-02-29", false},  // divisible by 100 only
        {"2026-00-10", false},
        {"2026-04-31", false},
        {"yesterday", false},
        {"20261215", false},
        {"", false},
        {"2026-12-15T24:00:00Z", false},
        {"2026-12-15T08:30:00", false},  // not said to be UTC
        {"2026-12-15 08:30:00Z", false},
        {"2026-1-5", false},
        {"+026-12-15", false},
    };
    for (const TCase& c : cases) {
        // Both bounds must take the same forms. Each is given alone, so nothing here is said about
        // their order.
        for (const char* option : {"--since", "--until"}) {
            // The quotes make the case with the empty value visible in the trace.
            SCOPED_TRACE(std::string(option) + " '" + c.value + "'");
            const TParse parse = Parse({"log", option, c.value});
            EXPECT_EQ(parse.status, c.accepted ? -1 : FLASH_EXIT_USAGE) << parse.err;
            if (!c.accepted) {
                // The empty value must name the accepted forms as well, like any other value that
                // is no date.
                EXPECT_NE(parse.err.find("give YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC)"),
                          std::string::npos)
                    << parse.err;
            }
        }
    }
}

TEST(FlashOptions, HelpAndVersionEndWithSuccess)
{
    const TParse help = Parse({"--help"});
    EXPECT_EQ(help.status, FLASH_EXIT_OK);
    // Help goes to the output stream, not the error stream. The texts are pieces of it, so its
    // layout can change without failing the test.
    for (const char* text : {"--hex", "--port", "--simulate", "--serial", "--fast", "--trace", "--json",
                             "--allow-stand-in", "list", "info", "Exit status"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    // A subcommand's help names the program's options that it takes too.
    const TParse station = Parse({"station", "--help"});
    EXPECT_EQ(station.status, FLASH_EXIT_OK);
    // --settle is checked here beside options that the upgrade or --all takes too, such as --port
    // and --json, so both kinds have to be listed.
    for (const char* text : {"--settle", "--port", "--slots", "--log", "--silence-limit",
                             "--expect-sha256", "--json"}) {
        EXPECT_NE(station.out.find(text), std::string::npos) << text << "\n" << station.out;
    }
    const TParse log = Parse({"log", "--help"});
    for (const char* text : {"--since", "--until", "--format", "--limit", "--log", "--serial"}) {
        EXPECT_NE(log.out.find(text), std::string::npos) << text << "\n" << log.out;
    }
    // What an option of the upgrade or the station does in another command
    // is said in that command's words.
    EXPECT_EQ(log.out.find("Open the device"), std::string::npos) << log.out;
    // In log, --serial chooses records and opens nothing, so its help needs a text of its own.
    EXPECT_NE(log.out.find("Only the attempts on the device with this serial number"),
              std::string::npos)
        << log.out;
    const TParse dashboard = Parse({"dashboard", "--help"});
    EXPECT_EQ(dashboard.out.find("With --all or station"), std::string::npos) << dashboard.out;
    EXPECT_NE(dashboard.out.find("--http"), std::string::npos) << dashboard.out;
    const TParse version = Parse({"--version"});
    EXPECT_EQ(version.status, FLASH_EXIT_OK);
    // FlashVersionText is asked at run time and follows the program, while 1V03 is written out
    // here and has to be edited when the version output no longer holds it.
    EXPECT_NE(version.out.find(FlashVersionText()), std::string::npos) << version.out;
    EXPECT_NE(version.out.find("1V03"), std::string::npos);
}

}  // namespace

// A --port that can never name a serial port is a mistake in the command
// (exit 2), for one upgrade, --all and station alike. Windows knows its port
// names; Linux hands a path to the open, which says why it fails.
TEST(FlashOptions, PortNamesThatCanNeverBeAPortAreBadInput)
{
#if defined(_WIN32)
    const std::vector<std::string> refused = {"COM0",          "COM257", "COM012",
                                              "\\\\.\\PIPE\\x", "NUL",    "LPT1",
                                              "C:\\Users\\x\\port.txt", "/dev/ttyUSB0"};
    const std::vector<std::string> accepted = {"COM1", "com11", "COM12", "\\\\.\\COM200",
                                               "COM256:", "\\\\.\\COM5", "COM5:", "auto"};
#else
    // Empty, so the loop over refused names does nothing here. Even the folder /tmp passes the
    // parser, since the name is not judged before the open.
    const std::vector<std::string> refused = {};
    const std::vector<std::string> accepted = {"/dev/ttyUSB0", "/tmp", "COM3", "auto"};
#endif
    const std::vector<std::vector<std::string>> forms = {{}, {"--all"}, {"station"}};
    for (const std::vector<std::string>& form : forms) {
        for (const std::string& name : refused) {
            SCOPED_TRACE(name + (form.empty() ? "" : " with " + form.front()));
            std::vector<std::string> args = form;
            args.insert(args.end(), {"--port", name});
            const TParse parse = Parse(args);
            EXPECT_EQ(parse.status, FLASH_EXIT_USAGE);
            // The name is repeated as it was typed, for example "--port COM0 is not a serial
            // port's name", and the message must give the valid range too.
            EXPECT_NE(parse.err.find("--port " + name + " is not a serial port's name"),
                      std::string::npos)
                << parse.err;
            EXPECT_NE(parse.err.find("COM1 to COM256"), std::string::npos) << parse.err;
        }
        for (const std::string& name : accepted) {
            if (name == "auto" && !form.empty()) {
                continue;  // --all and station take no 'auto' (refused elsewhere)
            }
            SCOPED_TRACE(name + (form.empty() ? "" : " with " + form.front()));
            std::vector<std::string> args = form;
            args.insert(args.end(), {"--port", name});
            // The second Parse runs only when the check fails, to print the error text.
            EXPECT_NE(Parse(args).status, FLASH_EXIT_USAGE) << Parse(args).err;
        }
    }
}

// --help speaks this platform's words: on Windows the console events that
// stop a run rather than signals, the default log where the program really
// keeps it, and no document that the installer does not install.
TEST(FlashOptions, HelpNamesThisPlatformsStopsAndLog)
{
    const std::string help = Parse({"--help"}).out;
    const std::string station = Parse({"station", "--help"}).out;
    // A feature this build lacks is said where the help offers it.
    const bool lacksSome = !StationPageBuilt() || !CentralRecordBuilt();
    // Compares two truth values, so it fails both ways: when a build that lacks a feature does not
    // say so, and when a complete build says it does.
    EXPECT_EQ(help.find("(not in this build: refused with exit status 2)") != std::string::npos,
              lacksSome)
        << help;
#if defined(_WIN32)
    // None of these words may appear in either help text on Windows.
    for (const char* text : {"SIGHUP", "SIGINT", "SIGTERM", "docs/", "state folder"}) {
        EXPECT_EQ(help.find(text), std::string::npos) << text;
        EXPECT_EQ(station.find(text), std::string::npos) << text;
    }
    EXPECT_NE(help.find("%LOCALAPPDATA%\\Korvat Firmware\\station.sqlite"), std::string::npos)
        << help;
    EXPECT_NE(help.find("130 stopped by Ctrl-C"), std::string::npos) << help;
#else
    EXPECT_NE(help.find("SIGHUP/SIGINT/SIGTERM"), std::string::npos) << help;
    EXPECT_NE(help.find("korvat-flash/station.sqlite in the user's state folder"),
              std::string::npos)
        << help;
#endif
}

// A file named after a device is that device on Windows, in every folder:
// every file option refuses it there (exit 2) before anything is opened.
// Linux has no such names.
TEST(FlashOptions, FilesNamedAfterAWindowsDeviceAreRefusedOnWindows)
{
    // Each line ends with an option and its file, which the message check below relies on. The
    // names vary in case, folder and extension: "aux.tar.gz" is still the device, since only the
    // part before the first dot counts.
    const std::vector<std::vector<std::string>> commands = {
        {"--simulate", "--all", "--fast", "--log", "C:\\users\\me\\aux.sqlite"},
        {"--simulate", "--all", "--log", "com1.sqlite"},
        {"--simulate", "--all", "--log", "CON.sqlite"},
        {"--simulate", "--trace", "C:\\logs\\com1.txt"},
        {"--simulate", "--capture", "lpt3"},
        {"station", "--simulate", "--slots", "nul.slots"},
        {"--simulate", "--hex", "a.hex", "--hex", "Prn.hex"},
        {"info", "--hex", "aux.tar.gz"},
        {"log", "--log", "conout$.sqlite"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args.back());
        const TParse parse = Parse(args);
        // A constant and not an #ifdef, so both branches are compiled on every platform.
        if (DEVICE_NAMES_IN_EVERY_FOLDER) {
            EXPECT_EQ(parse.status, FLASH_EXIT_USAGE);
            // The last two arguments give the expected start, as in "--log com1.sqlite: Windows
            // keeps the name ". In the line with two --hex files it is the second that has to be
            // named.
            EXPECT_NE(parse.err.find(args[args.size() - 2] + " " + args.back() +
                                     ": Windows keeps the name "),
                      std::string::npos)
                << parse.err;
        } else {
            EXPECT_EQ(parse.status, -1) << parse.err;
        }
    }
    // Names that only look like one are files.
    for (const char* file : {"com10.sqlite", "auxiliary.sqlite", "console.sqlite"}) {
        // Accepted on every platform: com10 has a second digit, and the other two merely begin
        // with aux and con.
        EXPECT_EQ(Parse({"--simulate", "--all", "--log", file}).status, -1) << file;
    }
}
