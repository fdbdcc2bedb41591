// korvat-flash --all, station and log as a user runs them: the executable
// against several korvat-devsim pseudo-terminals and against the simulated
// D2XX library with several devices. Real time: every run uses the fast link
// at 115200 baud, except where a run must still be going when it is cut.

#include "json_lines.h"
#include "support/child_process.h"
#include "support/file_output_child.h"
#include "support/hex_bytes.h"
#include "support/temp_dir.h"
#include "support/temp_file.h"

#include "image/embedded_image.h"
#include "image/image_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::seconds;

// Runs the built korvat-flash as a child process and judges it from outside: by its exit status,
// its output, the rows its log gives back and the bytes that reached the devices. A test starts
// its korvat-devsim devices first, because the port each one prints goes into the station's
// command line, or it describes devices to the simulated library in a scenario file. Runs that
// must be disturbed go through TBackgroundFlash, which is waited on until the output shows the
// right step and then gets a signal. The log is read with `korvat-flash log` once the station has
// ended, and a device's memory only after the device is stopped, since that is when it is written
// out.
const std::string FLASH = KORVAT_FLASH_PATH;
const std::string DEVSIM = KORVAT_DEVSIM_PATH;

// How many of the image's program-memory and EEPROM bytes differ in `memory`
// (the passes write 0x200-0x1FFF and the EEPROM's upper half).
int DifferencesFromImage(const std::map<std::uint32_t, std::uint8_t>& memory)
{
    // The image table and its count are globals, and a test comes through here once per device, so
    // the count is cleared before each load.
    imageCount = 0;
    // -1 stands for a comparison that could not be made. Callers expect 0, so it fails them just
    // as real differences do.
    if (LoadEmbeddedImage(EmbeddedFirmwareLines()) != 0) {
        return -1;
    }
    int differences = 0;
    int compared = 0;
    for (std::int32_t i = 0; i < imageCount; ++i) {
        const std::uint32_t address = ImageTable[i].address;
        // Image bytes outside the two written ranges are left out, because no pass puts them into
        // the device.
        if (!((address >= 0x200 && address < 0x2000) ||
              (address >= 0xF00080 && address <= 0xF000FF))) {
            continue;
        }
        // An address missing from the device's file counts as a difference, so an empty or cut-off
        // file cannot pass as equal. Only the low byte of the table's value is compared.
        const auto found = memory.find(address);
        differences += found == memory.end() || found->second != (ImageTable[i].value & 0xFF);
        ++compared;
    }
    // 0x2000 - 0x200 is 7680 program bytes, and 128 EEPROM bytes make 7808. If the table covers
    // fewer or more than that, the count of differences proves nothing and -1 is returned.
    return compared == 0x2000 - 0x200 + 128 ? differences : -1;
}

// A korvat-devsim that writes its memory out when stopped.
struct TDevice {
    // The device fills this file when it is stopped, so it is read only after Stop.
    std::string hexOut;
    std::unique_ptr<TBackgroundChild> process;
    // Read from the first line the device prints. Tests check that it is not empty before they use
    // it, as an empty one means the device did not come up.
    std::string port;

    TDevice(const std::string& name, const std::vector<std::string>& extra,
            const std::string& baud = "115200")
        : hexOut(TestPath(name + ".hex"))
    {
        std::vector<std::string> argv = {DEVSIM, "--baud", baud, "--hex-out", hexOut};
        argv.insert(argv.end(), extra.begin(), extra.end());
        process = std::make_unique<TBackgroundChild>(argv, std::map<std::string, std::string>{});
        port = process->FirstLine(seconds(10));
    }
    TDevice(const TDevice&) = delete;
    TDevice& operator=(const TDevice&) = delete;
    // Stops the device; its memory's differences from the image.
    int StopAndCompare()
    {
        EXPECT_EQ(process->Stop(seconds(10)), 0);
        const std::optional<THexBytes> memory = ReadHexBytes(hexOut);
        return memory ? DifferencesFromImage(*memory) : -1;
    }
};

// korvat-flash in the background, for a kill in the middle of a run.
class TBackgroundFlash : public TFileOutputChild {
public:
    // The arguments come without the program's name. Output goes to files, so a test can look at
    // what has been said so far while the process is still running.
    explicit TBackgroundFlash(std::vector<std::string> arguments)
        : TFileOutputChild(WithProgram(std::move(arguments)), {}, TestPath("flash.out"),
                           TestPath("flash.err"))
    {
    }

private:
    // Static because it is called to build the base class's argument, before this object exists.
    static std::vector<std::string> WithProgram(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), FLASH);
        return arguments;
    }
};

// The process ids of the station's workers for `port` (their command lines
// name it).
std::vector<pid_t> WorkersFor(const std::string& port)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string arguments = FileText("/proc/" + name + "/cmdline");
        std::vector<std::string> argv;
        for (std::size_t at = 0; at < arguments.size();) {
            const std::size_t end = arguments.find('\0', at);
            argv.push_back(arguments.substr(at, end - at));
            at = end == std::string::npos ? arguments.size() : end + 1;
        }
        const auto has = [&](const std::string& word) {
            return std::find(argv.begin(), argv.end(), word) != argv.end();
        };
        if (has("--worker-events") && has(port)) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    closedir(proc);
    return found;
}

std::vector<TFlatJsonObject> LogRows(const std::string& log)
{
    // Reads the log through the program's own command rather than the database, so these tests
    // also cover what a user can get back out of it. Each row comes as one JSON object.
    const TChildResult result =
        RunChild({FLASH, "log", "--log", log, "--format", "jsonl"}, {}, seconds(30));
    EXPECT_EQ(result.status, 0) << result.err;
    return JsonLines(result.out);
}

// `count` korvat-devsims at their own 9600 baud, each added to *argv as a
// --port; fewer when one did not start.
std::vector<std::unique_ptr<TBackgroundChild>> SlowDevices(int count,
                                                           std::vector<std::string>* argv)
{
    std::vector<std::unique_ptr<TBackgroundChild>> devices;
    for (int i = 0; i < count; ++i) {
        // Started without --baud, so the device keeps its own slow rate and a run lasts long
        // enough to be interrupted.
        auto device = std::make_unique<TBackgroundChild>(std::vector<std::string>{DEVSIM},
                                                         std::map<std::string, std::string>{});
        const std::string port = device->FirstLine(seconds(10));
        // A device that did not start adds no --port, so the list and the arguments stay in step.
        // Callers compare the size with the count they asked for.
        if (port.empty()) {
            break;
        }
        argv->insert(argv->end(), {"--port", port});
        devices.push_back(std::move(device));
    }
    return devices;
}

// Gives each test the path of a log. Tests that run several stations in a loop name one log per
// case instead, so that counting rows sees only that case.
class StationProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the name is made here. One test relies on that when it checks that a refused run
        // has left no file.
        log_ = TestPath("log.sqlite");
    }
    std::string log_;
};

TEST_F(StationProcess, AllUpgradesEveryPortOnceAndAFaultyDeviceFailsAlone)
{
    // The devices must stay alive past the station's run, because their memory is compared
    // afterwards.
    std::vector<std::unique_ptr<TDevice>> devices;
    for (int i = 0; i < 4; ++i) {
        // The third stops answering during the erase pass.
        const std::vector<std::string> fault =
            i == 2 ? std::vector<std::string>{"--unplug-after", "40"} : std::vector<std::string>{};
        devices.push_back(std::make_unique<TDevice>("device" + std::to_string(i), fault));
        ASSERT_FALSE(devices.back()->port.empty());
    }
    const TTempFile slotsFile("station_slots", ".txt");
    const std::string& slots = slotsFile.Path();
    {
        // The inner block closes the file before the station is started, so the child reads all of
        // it.
        std::ofstream file(slots);
        file << "# bench A\n";
        for (int i = 0; i < 4; ++i) {
            // Slots count from 1 and devices from 0: device 0 is A1, and the faulty device 2 is
            // A3.
            file << "A" << i + 1 << " = " << devices[static_cast<std::size_t>(i)]->port << "\n";
        }
    }
    std::vector<std::string> argv = {FLASH, "--all", "--fast", "--json", "--slots", slots,
                                     "--log", log_};
    for (const auto& device : devices) {
        argv.insert(argv.end(), {"--port", device->port});
    }
    const TChildResult result = RunChild(argv, {}, seconds(120));
    ASSERT_FALSE(result.timedOut);
    // One failed device is enough for status 1, even though the other three succeed.
    EXPECT_EQ(result.status, 1) << result.err;

    const std::vector<TFlatJsonObject> objects = JsonLines(result.out);
    // Four devices and the summary, which comes last.
    ASSERT_EQ(objects.size(), 5u) << result.out;
    std::map<std::string, TFlatJsonObject> bySlot;
    // Devices report in the order they finish, so they are looked up by slot label and not by
    // position.
    for (std::size_t i = 0; i < 4; ++i) {
        bySlot[Text(objects[i], "slot")] = objects[i];
    }
    for (int i = 0; i < 4; ++i) {
        const TFlatJsonObject& device = bySlot["A" + std::to_string(i + 1)];
        EXPECT_EQ(Text(device, "port"), devices[static_cast<std::size_t>(i)]->port);
        if (i == 2) {
            EXPECT_EQ(Text(device, "result"), "programming error");
            EXPECT_EQ(Text(device, "step"), "erase");
        } else {
            EXPECT_EQ(Text(device, "result"), "success") << result.out;
        }
    }
    const TFlatJsonObject& summary = objects.back();
    EXPECT_EQ(JsonNumber(summary, "succeeded"), 3.0);
    EXPECT_EQ(JsonNumber(summary, "failed"), 1.0);
    EXPECT_EQ(JsonNumber(summary, "exit_code"), 1.0);

    // Each healthy device holds the image, written once.
    for (int i = 0; i < 4; ++i) {
        // All four are stopped, but only the healthy ones are compared: A3 was cut off in the
        // erase pass and cannot hold the image.
        const int differences = devices[static_cast<std::size_t>(i)]->StopAndCompare();
        if (i != 2) {
            EXPECT_EQ(differences, 0) << "A" << i + 1;
        }
    }

    // The log holds one row per attempt, as it happened.
    const std::vector<TFlatJsonObject> rows = LogRows(log_);
    ASSERT_EQ(rows.size(), 4u);
    for (const TFlatJsonObject& row : rows) {
        // The slot label ties a log row to the JSON object of the same attempt, and the two have
        // to agree on result, port and bytes sent.
        const TFlatJsonObject& device = bySlot[Text(row, "slot_label")];
        EXPECT_EQ(Text(row, "result"), Text(device, "result"));
        EXPECT_EQ(Text(row, "port"), Text(device, "port"));
        EXPECT_EQ(Text(row, "route"), "serial");
        EXPECT_EQ(Text(row, "image_sha256"), EmbeddedImageSha256());
        EXPECT_EQ(JsonNumber(row, "bytes_sent"), JsonNumber(device, "bytes_sent"));
        EXPECT_NE(Text(row, "ended_utc"), "<none>");
    }
}

TEST_F(StationProcess, DuplicateSerialNumbersAreBothRefusedAndARepeatIsMarked)
{
    const TTempFile scenarioFile("station_scenario", ".txt");
    const std::string& scenario = scenarioFile.Path();
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the child reads it.
    std::ofstream(scenario) << "baud = 115200\n"
                               "device = Nembra, KV000007\n"
                               "device = Nembra, KV000001\n"
                               "device = Nembra, KV000007\n";
    const std::map<std::string, std::string> environment = {{"KORVAT_SIM_SCENARIO", scenario}};
    const std::vector<std::string> argv = {FLASH, "--simulate", "--all", "--fast", "--json",
                                           "--log", log_};
    TChildResult result = RunChild(argv, environment, seconds(120));
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 1) << result.err;
    std::vector<TFlatJsonObject> objects = JsonLines(result.out);
    // Three devices and the summary. A refused device still gets an object of its own.
    ASSERT_EQ(objects.size(), 4u) << result.out;
    int refused = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const TFlatJsonObject& device = objects[i];
        EXPECT_EQ(Text(device, "route"), "USB");
        // Both devices with the shared number are refused, not just the second one found, and each
        // reason points to the place of the other.
        if (Text(device, "serial") == "KV000007") {
            ++refused;
            EXPECT_EQ(Text(device, "result"), "refused");
            EXPECT_NE(Text(device, "reason").find("also at loc 0x"), std::string::npos);
        } else {
            EXPECT_EQ(Text(device, "serial"), "KV000001");
            EXPECT_EQ(Text(device, "place"), "loc 0x0012");
            EXPECT_EQ(Text(device, "result"), "success") << result.err;
            EXPECT_EQ(device.at("already_upgraded").number, 0.0);
        }
    }
    // Without this count, the loop would also pass if no device had shown the shared number.
    EXPECT_EQ(refused, 2);
    EXPECT_NE(result.err.find("two devices with one serial number cannot be told apart"),
              std::string::npos)
        << result.err;

    // The same image again: upgraded again, and marked.
    result = RunChild(argv, environment, seconds(120));
    // The second run is given the same log and the same scenario, so the first run's success is on
    // record when it starts.
    objects = JsonLines(result.out);
    ASSERT_EQ(objects.size(), 4u) << result.out;
    // Stays false if KV000001 does not appear at all, so a missing device fails the test as well.
    bool marked = false;
    for (const TFlatJsonObject& device : objects) {
        if (Text(device, "serial") == "KV000001") {
            EXPECT_EQ(Text(device, "result"), "success");
            marked = device.at("already_upgraded").number == 1.0;
        }
    }
    EXPECT_TRUE(marked);
}

TEST_F(StationProcess, KillNineMidRunLeavesALogThatReadsBack)
{
    // 9600 baud without --fast: the runs are still going when the kill comes.
    std::vector<std::string> argv = {"--all", "--log", log_};
    const auto devices = SlowDevices(2, &argv);
    ASSERT_EQ(devices.size(), 2u);
    TBackgroundFlash flash(argv);
    // Waits until both devices have reached the step, so that both attempts are under way when the
    // kill comes.
    ASSERT_TRUE(flash.WaitFor(": enter bootloader", 2, seconds(30), true)) << flash.Err();
    flash.Signal(SIGKILL);
    // SIGKILL is 9, so the status is 137. The station cannot catch this signal and gets no chance
    // to finish its log.
    EXPECT_EQ(flash.Wait(seconds(10)), 128 + SIGKILL);

    const std::vector<TFlatJsonObject> rows = LogRows(log_);
    // That both rows are there shows that an attempt is logged when it starts, not when it ends.
    ASSERT_EQ(rows.size(), 2u);
    for (const TFlatJsonObject& row : rows) {
        EXPECT_EQ(Text(row, "result"), "running");
        EXPECT_EQ(Text(row, "ended_utc"), "<none>");
    }
    const TChildResult table = RunChild({FLASH, "log", "--log", log_}, {}, seconds(30));
    EXPECT_EQ(table.status, 0);
    EXPECT_NE(table.out.find("running (cut off?)"), std::string::npos) << table.out;

    // The killed station's workers are orphans now: they go with the test.
    for (const auto& device : devices) {
        // The port is asked for again because the worker is found by the port on its command line.
        for (const pid_t worker : WorkersFor(device->FirstLine(seconds(1)))) {
            kill(worker, SIGKILL);
        }
    }
    // The next station on this log marks them, with the step they had reached.
    const TChildResult next =
        RunChild({FLASH, "--all", "--port", "/dev/korvat-none", "--log", log_}, {}, seconds(30));
    // The port does not exist, so this station finds no device and ends with 3, yet it still puts
    // the old rows in order.
    EXPECT_EQ(next.status, 3) << next.err;
    EXPECT_NE(next.err.find("2 attempt(s) left running by a station that ended are now marked "
                            "\"cut off\""),
              std::string::npos)
        << next.err;
    for (const TFlatJsonObject& row : LogRows(log_)) {
        EXPECT_EQ(Text(row, "result"), "cut off");
        EXPECT_EQ(Text(row, "failed_step"), "enter bootloader");
        // Nobody saw the attempt end, so its duration is null and not a number that could be taken
        // for a measurement.
        EXPECT_EQ(row.at("duration_s").kind, TFlatJsonValue::TKind::NUL);
    }
    const TChildResult marked = RunChild({FLASH, "log", "--log", log_}, {}, seconds(30));
    // Only the rows of the cut-off attempts are looked at; a heading or any other line is passed
    // over.
    for (const std::string& line : LinesOf(marked.out)) {
        if (line.find("cut off") != std::string::npos) {
            // Its duration is not known: "-", never 0.0 s.
            EXPECT_NE(line.find("  -  enter bootloader"), std::string::npos) << line;
        }
    }
}

// Whether process `pid` is still running: a zombie no parent has reaped yet
// has ended.
bool ProcessRunning(pid_t pid)
{
    const std::string stat = FileText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// A station killed with -9 leaves no worker upgrading unwatched: each stops
// at its next safe stop once its station's end of the pipe closes. A
// station started at once on the same ports waits for any port a stopping
// worker still holds, then upgrades the device: no "no device" row.
TEST_F(StationProcess, AKilledStationsWorkersStopAndTheNextStationUpgradesTheirDevices)
{
    std::vector<std::unique_ptr<TDevice>> devices;
    std::vector<std::string> ports;
    for (int i = 0; i < 2; ++i) {
        devices.push_back(std::make_unique<TDevice>("orphan" + std::to_string(i),
                                                    std::vector<std::string>{}));
        ASSERT_FALSE(devices.back()->port.empty());
        ports.insert(ports.end(), {"--port", devices.back()->port});
    }
    std::vector<pid_t> orphans;
    {
        // Without --fast: the fixed pauses keep both runs going when the
        // kill comes.
        std::vector<std::string> argv = {"--all", "--log", log_};
        argv.insert(argv.end(), ports.begin(), ports.end());
        TBackgroundFlash killed(argv);
        ASSERT_TRUE(killed.WaitFor(": enter bootloader", 2, seconds(30), true)) << killed.Err();
        for (const auto& device : devices) {
            const std::vector<pid_t> workers = WorkersFor(device->port);
            orphans.insert(orphans.end(), workers.begin(), workers.end());
        }
        ASSERT_EQ(orphans.size(), 2u);
        killed.Signal(SIGKILL);
        EXPECT_EQ(killed.Wait(seconds(10)), 128 + SIGKILL);
    }
    // Whatever happens below, no orphan outlives the test.
    struct TReaper {
        const std::vector<pid_t>& pids;
        ~TReaper()
        {
            for (const pid_t pid : pids) {
                kill(pid, SIGKILL);
            }
        }
    } reaper{orphans};

    std::vector<std::string> argv = {"station", "--fast", "--settle", "0", "--log", log_};
    argv.insert(argv.end(), ports.begin(), ports.end());
    {
        TBackgroundFlash next(argv);
        EXPECT_TRUE(next.WaitFor("  success  ", 2, seconds(60))) << next.Out() << next.Err();
        next.Signal(SIGINT);
        EXPECT_EQ(next.Wait(seconds(30)), 0) << next.Err();
        EXPECT_EQ(next.Out().find("no device"), std::string::npos) << next.Out();
    }
    for (const pid_t orphan : orphans) {
        EXPECT_FALSE(ProcessRunning(orphan)) << orphan;
    }
    std::map<std::string, int> results;
    for (const TFlatJsonObject& row : LogRows(log_)) {
        ++results[Text(row, "result")];
    }
    EXPECT_EQ(results, (std::map<std::string, int>{{"cut off", 2}, {"success", 2}}));
    for (const auto& device : devices) {
        EXPECT_EQ(device->StopAndCompare(), 0) << device->port;
    }
}

// The signal the station got is the one its rows record, whichever it is.
TEST_F(StationProcess, ASignalStopsEveryUpgradeAtASafeStopAndSaysWhere)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const std::string log = TestPath("signal" + std::to_string(signal) + ".sqlite");
        std::vector<std::string> argv = {"--all", "--fast", "--json", "--log", log};
        const auto devices = SlowDevices(2, &argv);
        ASSERT_EQ(devices.size(), 2u);
        TBackgroundFlash flash(argv);
        ASSERT_TRUE(flash.WaitFor(": erase", 2, seconds(30), true)) << flash.Err();
        flash.Signal(signal);
        EXPECT_EQ(flash.Wait(seconds(30)), 128 + signal) << flash.Err();
        const std::string err = flash.Err();
        EXPECT_NE(err.find("stopped at erase 0x"), std::string::npos) << err;
        // A stop is the operator's, not a failure: no link error is named,
        // and it is counted apart.
        EXPECT_EQ(err.find("ERR_LINK"), std::string::npos) << err;
        EXPECT_NE(err.find("0 of 2 devices upgraded, 2 stopped"), std::string::npos) << err;
        const std::vector<TFlatJsonObject> objects = JsonLines(flash.Out());
        ASSERT_EQ(objects.size(), 3u) << flash.Out();
        EXPECT_EQ(JsonNumber(objects.back(), "failed"), 0.0);
        EXPECT_EQ(JsonNumber(objects.back(), "stopped"), 2.0);
        const std::vector<TFlatJsonObject> rows = LogRows(log);
        ASSERT_EQ(rows.size(), 2u);
        for (const TFlatJsonObject& row : rows) {
            EXPECT_EQ(Text(row, "result"), "interrupted");
            EXPECT_EQ(Text(row, "failed_step"), "erase");
            EXPECT_EQ(JsonNumber(row, "exit_status"), 128.0 + signal);
        }
    }
}

TEST_F(StationProcess, AWorkerThatCrashesOrHangsEndsItsOwnDeviceAlone)
{
    // The cases differ in how the station learns of the trouble: a killed worker is seen to end,
    // while a stopped one still exists and only its silence gives it away.
    const struct {
        const char* what;
        int signal;  // sent to the victim's worker mid-run
        const char* result;
        const char* inErr;
    } cases[] = {
        {"killed", SIGKILL, "crashed", "its worker ended by signal 9"},
        // A stopped worker sends nothing: the station stops it after the limit.
        {"stopped", SIGSTOP, "hung", "no word from its worker for 5 s: stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string log = TestPath(std::string(c.what) + ".sqlite");
        // The second device answers at 9600 baud, so its run is still going
        // when its worker is hit; the others run at full speed.
        std::vector<std::unique_ptr<TDevice>> devices;
        // The limit is given so that the hung case ends after five seconds; the expected message
        // names the same figure.
        std::vector<std::string> argv = {"--all", "--fast", "--log", log, "--silence-limit", "5"};
        for (int i = 0; i < 3; ++i) {
            devices.push_back(std::make_unique<TDevice>("device" + std::to_string(i),
                                                        std::vector<std::string>{},
                                                        i == 1 ? "9600" : "115200"));
            ASSERT_FALSE(devices.back()->port.empty());
            argv.insert(argv.end(), {"--port", devices.back()->port});
        }
        // The middle device is the slow one.
        const std::string victim = devices[1]->port;
        TBackgroundFlash flash(argv);
        ASSERT_TRUE(flash.WaitFor(victim + " -: erase", 1, seconds(60), true)) << flash.Err();
        // Long enough into the erase pass (about 2 s at 9600 baud) for a
        // progress event, which names the request's address.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        const std::vector<pid_t> workers = WorkersFor(victim);
        // Exactly one worker may belong to the port, otherwise it would not be certain which
        // process gets the signal.
        ASSERT_EQ(workers.size(), 1u) << flash.Err();
        kill(workers.front(), c.signal);

        const int status = flash.Wait(seconds(60));
        // Whatever the station did, no stopped worker outlives the case.
        kill(workers.front(), SIGKILL);
        // Checked only after the worker has been killed above, so a failure here cannot leave it
        // behind.
        EXPECT_EQ(status, 1) << flash.Err();
        const std::string err = flash.Err();
        EXPECT_NE(err.find(c.inErr), std::string::npos) << err;
        const std::vector<TFlatJsonObject> rows = LogRows(log);
        ASSERT_EQ(rows.size(), 3u);
        for (const TFlatJsonObject& row : rows) {
            // The port tells the victim's row from the others, which must show success as if
            // nothing had happened.
            const bool hit = Text(row, "port") == victim;
            EXPECT_EQ(Text(row, "result"), hit ? c.result : "success") << Text(row, "port");
            // The victim's row has an end time too, because the station outlived the worker and
            // could close the row.
            EXPECT_NE(Text(row, "ended_utc"), "<none>");
            if (hit) {
                // What the station heard before the end: the step, and the
                // signal that ended the worker (the station's own SIGKILL
                // for the hung one).
                EXPECT_EQ(Text(row, "failed_step"), "erase");
                // 9 in both cases. The stopped worker got SIGSTOP from the test, but the signal
                // that ended it was the station's SIGKILL.
                EXPECT_EQ(JsonNumber(row, "signal"), 9.0);
                // A missing address becomes -1 and fails the lower bound. The range is the program
                // memory that the erase pass covers, with 0x2000 itself outside it.
                const double address = JsonNumber(row, "failed_address").value_or(-1.0);
                EXPECT_GE(address, 0x200);
                EXPECT_LT(address, 0x2000);
            }
        }
        // Device 1 is left out because its upgrade was cut short. The other two must hold the
        // whole image.
        for (int i : {0, 2}) {
            EXPECT_EQ(devices[static_cast<std::size_t>(i)]->StopAndCompare(), 0) << i;
        }
    }
}

// A port that another station (or any program) holds: the station's words
// are the single upgrade's, which say why and what to do.
TEST_F(StationProcess, APortHeldElsewhereIsSaidInTheSingleUpgradesWords)
{
    TDevice device("held", {});
    ASSERT_FALSE(device.port.empty());
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    const int holder = open(device.port.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    // LOCK_NB makes this fail at once instead of waiting if the lock is taken. The lock lasts
    // until the descriptor is closed, so `holder` stays open through the whole run.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const TChildResult result =
        RunChild({FLASH, "--all", "--fast", "--port", device.port, "--log", log_}, {}, seconds(60));
    close(holder);
    // Status 1 and not 2: the command was right, and the one device it named failed.
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.out.find("cannot be opened: Another program holds it (a terminal program, "
                              "another korvat-flash); end that program first."),
              std::string::npos)
        << result.out;
}

TEST_F(StationProcess, ExpectedDigestAndWrongOptionsRefuseBeforeAnyDevice)
{
    const std::string right = EmbeddedImageSha256();
    const std::string wrong(64, '0');
    const TTempFile scenarioFile("station_digest_scenario", ".txt");
    std::ofstream(scenarioFile.Path()) << "baud = 115200\n";
    const std::map<std::string, std::string> environment = {
        {"KORVAT_SIM_SCENARIO", scenarioFile.Path()}};
    // Slots files that are no such thing, or past their limits.
    const std::string folder = TestPath("slots_folder");
    std::filesystem::create_directory(folder);
    const std::string longLabel = TestPath("long_label.slots");
    std::ofstream(longLabel) << std::string(65, 'L') << " = loc 0x0011\n";
    const std::string longLine = TestPath("long_line.slots");
    std::ofstream(longLine) << "A1 = loc 0x0011 # " << std::string(5000, 'x') << "\n";
    // A gigabyte without a line end, sparse: refused at its first 4 kB.
    const std::string sparse = TestPath("sparse.slots");
    std::ofstream(sparse).close();
    std::filesystem::resize_file(sparse, std::uintmax_t{1} << 30);
    const std::string fineLabel = TestPath("fine_label.slots");
    std::ofstream(fineLabel) << std::string(64, 'L') << " = loc 0x0011\n";
    const std::vector<std::string> all = {"--simulate", "--all", "--fast", "-q", "--log", log_};
    const auto with = [&all](std::vector<std::string> more) {
        more.insert(more.begin(), all.begin(), all.end());
        return more;
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* inErr;
    } cases[] = {
        {"single upgrade, empty digest", {"--simulate", "--fast", "--expect-sha256", ""}, 2,
         "--expect-sha256 is empty"},
        {"--all, empty digest", with({"--expect-sha256="}), 2, "--expect-sha256 is empty"},
        {"station, empty digest", {"station", "--simulate", "--log", log_, "--expect-sha256", ""},
         2, "--expect-sha256 is empty"},
        {"slots: a folder", with({"--slots", folder}), 2, "not a regular file"},
        {"slots: /dev/null", with({"--slots", "/dev/null"}), 2, "not a regular file"},
        {"slots: /dev/zero", with({"--slots", "/dev/zero"}), 2, "not a regular file"},
        {"slots: missing", with({"--slots", TestPath("none.slots")}), 2, "no such file"},
        {"slots: a label of 65", with({"--slots", longLabel}), 2, "longer than 64 characters"},
        {"slots: a line of 5 kB", with({"--slots", longLine}), 2, "longer than 4096 bytes"},
        {"slots: a sparse gigabyte", with({"--slots", sparse}), 2,
         "sparse.slots:1: the line is longer than 4096 bytes"},
        {"single upgrade, wrong image", {"--simulate", "--fast", "--expect-sha256", wrong}, 2,
         "not the expected 0000"},
        {"single upgrade, right image", {"--simulate", "--fast", "-q", "--expect-sha256", right},
         0, ""},
        {"--all, wrong image", {"--simulate", "--all", "--log", log_, "--expect-sha256", wrong},
         2, "No device was touched"},
        {"not a digest", {"--simulate", "--expect-sha256", "12ab"}, 2, "64 hexadecimal digits"},
        {"two ports, one upgrade", {"--port", "/dev/a", "--port", "/dev/b"}, 2,
         "several --port options need --all or station"},
        {"--trace with --all", {"--all", "--trace", "t.txt"}, 2, "--trace does not apply"},
        {"--slots alone", {"--slots", "s.txt"}, 2, "--slots and --log go with"},
        {"--silence-limit alone", {"--silence-limit", "30"}, 2, "--silence-limit goes with"},
        {"--silence-limit too short", {"--all", "--silence-limit", "1"}, 2, "not in range"},
    };
    for (const auto& each : cases) {
        std::vector<std::string> argv = {FLASH};
        argv.insert(argv.end(), each.args.begin(), each.args.end());
        const TChildResult result = RunChild(argv, environment, seconds(60));
        EXPECT_EQ(result.status, each.status) << each.name << "\n" << result.err;
        EXPECT_NE(result.err.find(each.inErr), std::string::npos) << each.name << "\n"
                                                                  << result.err;
    }
    // Refused before the log was opened: no record of a run that never was.
    EXPECT_NE(access(log_.c_str(), F_OK), 0);
    // A label of 64 is still a label.
    std::vector<std::string> fineArgs = with({"--slots", fineLabel});
    fineArgs.insert(fineArgs.begin(), FLASH);
    const TChildResult fine = RunChild(fineArgs, environment, seconds(60));
    EXPECT_EQ(fine.status, 0) << fine.err;
}

}  // namespace
