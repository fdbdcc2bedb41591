// korvat-flash when what it writes to fails: a reader of its output that
// goes away mid-run, and a station log that cannot be opened, is read-only
// or fills its disk. None of them may cut an upgrade short, and none may end
// with a status that says all is well when the record is not.
//
// The full and read-only file systems are small tmpfs mounts in a mount
// namespace of the test's own (unshare), which nobody else sees and which
// goes with the test's processes; where this machine does not allow one
// (not root), those cases are skipped with the reason.

#include "json_lines.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using std::chrono::seconds;

const std::string FLASH = KORVAT_FLASH_PATH;

// "true", "false", or "<none>" when `key` is not a truth value.
std::string Truth(const TFlatJsonObject& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->second.kind != TFlatJsonValue::TKind::BOOL) {
        return "<none>";
    }
    return found->second.number != 0.0 ? "true" : "false";
}

// Simulated devices on a quick line; `devices` of them, serials KV000001...
class TScenario {
public:
    explicit TScenario(int devices) : file_("failing_output_scenario", ".txt")
    {
        std::ofstream text(file_.Path());
        text << "baud = 115200\n";
        for (int i = 1; i <= devices; ++i) {
            text << "device = Nembra, KV00000" << i << "\n";
        }
    }
    std::map<std::string, std::string> Environment() const
    {
        return {{"KORVAT_SIM_SCENARIO", file_.Path()}};
    }

private:
    TTempFile file_;
};

class FailingOutput : public ::testing::Test {
protected:
    void SetUp() override { log_ = TestPath("failing_output_log.sqlite"); }
    // A new log for the next case (the test's folder goes when it ends).
    void RemoveLog() const
    {
        for (const char* end : {"", "-wal", "-shm"}) {
            unlink((log_ + end).c_str());
        }
    }
    std::vector<TFlatJsonObject> LogRows() const
    {
        const TChildResult read =
            RunChild({FLASH, "log", "--log", log_, "--format", "jsonl"}, {}, seconds(30));
        EXPECT_EQ(read.status, 0) << read.err;
        return JsonLines(read.out);
    }
    std::string log_;
};

// The reader of standard error (or of a worker's events) goes away early:
// every run goes on to its end, with the status of its upgrade, and the
// station's log holds each device's real outcome.
TEST_F(FailingOutput, AReaderThatGoesAwayDoesNotCutAnUpgradeShort)
{
    const TScenario one(1);
    const TScenario two(2);
    struct TCase {
        const char* name;
        std::vector<std::string> args;
        TChildStream closed;
        std::size_t after;  // bytes read before the reader goes
        const char* inOut;  // expected in what was read of standard output
        bool station;
    };
    const TCase cases[] = {
        {"single upgrade, standard error closed", {"--simulate", "--fast"}, TChildStream::ERR, 40,
         "Programming Succesfull\n", false},
        {"single upgrade, standard output closed", {"--simulate", "--fast"}, TChildStream::OUT,
         0, "", false},
        // A worker's events go to a station that has died.
        {"worker, its events' reader gone",
         {"--simulate", "--fast", "--json", "-q", "--worker-events", "--serial", "KV000001"},
         TChildStream::OUT, 40, "\"event\"", false},
        {"station, standard error closed",
         {"--all", "--simulate", "--fast", "--json", "--log", log_}, TChildStream::ERR, 40,
         "\"summary\": true", true},
        {"station, standard output closed",
         {"--all", "--simulate", "--fast", "--log", log_}, TChildStream::OUT, 0, "", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveLog();
        std::vector<std::string> argv = {FLASH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const TChildResult result = RunChildClosing(
            argv, (c.station ? two : one).Environment(), c.closed, c.after, seconds(120));
        ASSERT_FALSE(result.timedOut);
        // Killed by SIGPIPE, it would have no exit status (-1 here).
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(c.inOut), std::string::npos) << result.out;
        if (c.closed == TChildStream::OUT && c.after == 0) {
            EXPECT_NE(result.err.find("standard output could not be written"), std::string::npos)
                << result.err;
        }
        if (c.station) {
            const std::vector<TFlatJsonObject> rows = LogRows();
            ASSERT_EQ(rows.size(), 2u);
            for (const TFlatJsonObject& row : rows) {
                EXPECT_EQ(Text(row, "result"), "success") << Text(row, "serial");
            }
        }
    }
}

// A log that cannot be opened says which file and what to do, touches no
// device, and under --json still gives its one object.
TEST_F(FailingOutput, ALogThatCannotBeOpenedIsSaidWithItsFileAndTheRemedy)
{
    const TScenario one(1);
    const std::string notAFolder = TestPath("failing_output_not_a_folder");
    std::ofstream(notAFolder) << "a file where a folder would be\n";
    const std::string log = notAFolder + "/station.sqlite";
    const TChildResult result = RunChild(
        {FLASH, "--all", "--simulate", "--fast", "--json", "--log", log}, one.Environment(),
        seconds(60));
    unlink(notAFolder.c_str());
    EXPECT_EQ(result.status, 2) << result.err;
    for (const std::string& text :
         {log, std::string("its folder cannot be made"),
          std::string("give --log a file in a folder that exists and that you can write to"),
          std::string("Nothing is upgraded without a record")}) {
        EXPECT_NE(result.err.find(text), std::string::npos) << text << "\n" << result.err;
    }
    EXPECT_EQ(result.err.find("phase:"), std::string::npos) << "a device was touched";
    const std::vector<TFlatJsonObject> objects = JsonLines(result.out);
    ASSERT_EQ(objects.size(), 1u) << result.out;
    EXPECT_EQ(JsonNumber(objects[0], "exit_code"), 2.0);
    EXPECT_EQ(JsonNumber(objects[0], "devices"), 0.0);
    EXPECT_NE(Text(objects[0], "error").find("cannot be made"), std::string::npos);
}

// A log on a file system of the test's own: a small tmpfs mounted by a sh
// script in a mount namespace of its own (unshare), seen only by the script
// and its children, gone with them. Skipped where no namespace can be had.
class FailingStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        mount_ = TestPath("failing_storage_mount");
        mkdir(mount_.c_str(), 0700);
        const TChildResult probe = RunChild(
            {"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
             "mount -t tmpfs -o size=64k tmpfs \"$1\"", "sh", mount_},
            {}, seconds(10));
        if (probe.status != 0) {
            GTEST_SKIP() << "no mount namespace here (it needs root): " << probe.err;
        }
    }
    // Runs `script` with $MOUNT (the folder to mount on), $FLASH and $OUT (a
    // file name the script may write its findings to, outside the mount),
    // against two simulated devices.
    TChildResult Run(const std::string& script)
    {
        auto environment = devices_.Environment();
        environment["MOUNT"] = mount_;
        environment["FLASH"] = FLASH;
        environment["OUT"] = Out();
        return RunChild({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh",
                         "-c", "set -u\n" + script},
                        environment, seconds(180));
    }
    static std::string Out() { return TestPath("failing_storage_out"); }

private:
    TScenario devices_{2};
    std::string mount_;
};

// A log on a file system that becomes read-only is read back by `log`, and a
// station refuses it before touching a device: the read-only file would
// otherwise take no record while the devices were upgraded.
TEST_F(FailingStorage, AReadOnlyLogIsReadButNotUpgradedOn)
{
    const TChildResult result = Run(
        "mount -t tmpfs -o size=4m tmpfs \"$MOUNT\"\n"
        "\"$FLASH\" --all --simulate --fast -q --log \"$MOUNT/log.sqlite\" >/dev/null 2>&1\n"
        "echo \"made $?\"\n"
        "mount -o remount,ro \"$MOUNT\"\n"
        "\"$FLASH\" log --log \"$MOUNT/log.sqlite\" --format jsonl >\"$OUT.log\" 2>\"$OUT.log.err\"\n"
        "echo \"read $?\"\n"
        "\"$FLASH\" --all --simulate --fast --log \"$MOUNT/log.sqlite\" >/dev/null 2>\"$OUT.all.err\"\n"
        "echo \"upgrade $?\"\n");
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.out, "made 0\nread 0\nupgrade 2\n") << result.err;
    EXPECT_EQ(JsonLines(FileText(Out() + ".log")).size(), 2u) << FileText(Out() + ".log.err");
    const std::string refused = FileText(Out() + ".all.err");
    for (const char* text : {"cannot be written (a read-only file or file system)",
                             "Nothing is upgraded without a record"}) {
        EXPECT_NE(refused.find(text), std::string::npos) << text << "\n" << refused;
    }
    EXPECT_EQ(refused.find("phase:"), std::string::npos) << "a device was touched:\n" << refused;
}

// A full disk, before any device or while devices are being written. Nothing
// is upgraded without a record: a device whose start row the disk does not
// take is refused, untouched; devices already started finish. Either way
// the status and the summary say that the log lacks outcomes.
TEST_F(FailingStorage, ALogThatFillsItsDiskEndsWithTheLogIncompleteStatus)
{
    const std::string station =
        "\"$FLASH\" --all --simulate --fast --json --log \"$MOUNT/log.sqlite\" >\"$OUT\" "
        "2>\"$OUT.err\"";
    const struct {
        const char* name;
        std::string script;
        const char* result;  // each device's
        std::vector<const char*> inErr;
        std::vector<const char*> notInErr;
    } cases[] = {
        // Room for the log's opening and no more (its file, WAL and index):
        // the start passes, and each device's start row fails.
        {"full before any device",
         "mount -t tmpfs -o size=96k tmpfs \"$MOUNT\"\n" + station + "\necho \"status $?\"\n",
         "refused",
         {"could not be written: database or disk is full", "nothing is upgraded without a record"},
         // No worker ran: no device heard a word.
         {"upgrading", "enter bootloader", "program memory"}},
        {"fills mid-run",
         "mount -t tmpfs -o size=1m tmpfs \"$MOUNT\"\n" + station + " &\n"
         "station=$!\n"
         // Once a device is writing, nothing more fits.
         "tries=0\n"
         "until grep -q 'program memory' \"$OUT.err\" || [ $tries -ge 1200 ]; do\n"
         "  sleep 0.05; tries=$((tries + 1))\n"
         "done\n"
         "dd if=/dev/zero of=\"$MOUNT/filler\" bs=4096 >/dev/null 2>&1\n"
         "wait $station\n"
         "echo \"status $?\"\n",
         "success",
         {"could not be written: ", "lacks some of these outcomes"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TChildResult result = Run(c.script);
        const std::string json = FileText(Out());
        const std::string err = FileText(Out() + ".err");
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.out, "status 4\n") << err;
        const std::vector<TFlatJsonObject> objects = JsonLines(json);
        ASSERT_EQ(objects.size(), 3u) << json;
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(Text(objects[i], "result"), c.result) << json;
        }
        const TFlatJsonObject& summary = objects.back();
        EXPECT_EQ(JsonNumber(summary, "succeeded"), c.result == std::string("success") ? 2.0 : 0.0);
        EXPECT_EQ(JsonNumber(summary, "exit_code"), 4.0);
        EXPECT_EQ(Truth(summary, "log_complete"), "false") << json;
        for (const char* text : c.inErr) {
            EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
        }
        for (const char* text : c.notInErr) {
            EXPECT_EQ(err.find(text), std::string::npos) << text << "\n" << err;
        }
    }
}

}  // namespace
