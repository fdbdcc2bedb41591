// Whole upgrades on the COM path: the COM port layer over a pseudo-terminal
// to korvat-devsim, and korvat-flash itself broken off and run again on the
// same port. The line runs in real time (devsim times the bytes), so
// there are few runs, at 115200 baud with short service times; the
// sequence's fixed pauses still run on the virtual clock.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fault_bench.h"
#include "stack_transports.h"
#include "support/devsim_process.h"
#include "support/file_text.h"

namespace {

struct TComCase {
    const char* name;
    const char* fault;
    std::vector<std::string> devsimArguments;
    bool expectSuccess;
};

// CTest lists a case by this, not by a dump of its bytes.
void PrintTo(const TComCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> FAST = {"--baud", "115200", "--erase-us", "200", "--write-us", "100"};

std::vector<std::string> Fast(std::vector<std::string> more)
{
    std::vector<std::string> all = FAST;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

class ComFaults : public ::testing::TestWithParam<TComCase> {};

TEST_P(ComFaults, EndsBoundedAndNeverClaimsAFalseSuccess)
{
    const TComCase& c = GetParam();
    const auto transport = MakeComTransport({c.devsimArguments});
    TFaultPlan plan;
    plan.config = BaseConfig(7);
    const TRunOutcome outcome = RunUpgrade(*transport, plan);
    ASSERT_TRUE(outcome.connected) << "korvat-devsim's port could not be selected";
    TRowStats stats{std::string(c.fault) + " (COM path)", "once"};
    stats.Add(outcome);
    PrintRow(stats);

    EXPECT_FALSE(outcome.hung);
    EXPECT_EQ(outcome.violationsSent, 0u);
    EXPECT_TRUE(outcome.bootloaderIntact) << outcome.mismatch;
    EXPECT_NE(outcome.successShown, outcome.errorShown);
    EXPECT_FALSE(outcome.FalseSuccess()) << outcome.mismatch;
    EXPECT_EQ(outcome.successShown, c.expectSuccess);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ComFaults,
    ::testing::Values(TComCase{"NoFault", "none", Fast({}), true},
                      TComCase{"DropBothWays", "bytes dropped, 0.2% both ways", Fast({"--drop-rate", "0.002"}), true},
                      TComCase{"UnpluggedMidRun", "device unplugged after 300 requests",
                               Fast({"--unplug-after", "300"}), false},
                      TComCase{"VersionReplyWrongLength", "version reply of 3 bytes",
                               Fast({"--version-reply-length", "3"}), false}),
    [](const ::testing::TestParamInfo<TComCase>& info) { return info.param.name; });

// korvat-flash as a child process, its standard output and error in files.
class TFlashRun {
public:
    TFlashRun(const std::vector<std::string>& arguments, const std::string& outPath, const std::string& errPath)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> all = {KORVAT_FLASH_PATH};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, KORVAT_FLASH_PATH, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TFlashRun() { Kill(); }
    TFlashRun(const TFlashRun&) = delete;
    TFlashRun& operator=(const TFlashRun&) = delete;

    bool Started() const { return pid_ > 0; }
    // True while the program runs; reaps it once it has ended.
    bool Running()
    {
        if (pid_ <= 0) {
            return false;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return false;
        }
        return true;
    }
    // Waits at most `limit` for the end; its exit status, or -1 when it was
    // killed (then also after the limit).
    int Wait(std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Running() && std::chrono::steady_clock::now() < end) {
            usleep(10'000);
        }
        if (Running()) {
            timedOut_ = true;
            Kill();
        }
        return status_;
    }
    // SIGKILL: no handler runs, nothing is flushed or closed by the program.
    void Kill()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            status_ = -1;
        }
    }
    bool TimedOut() const { return timedOut_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool timedOut_ = false;
};

std::uintmax_t SizeOf(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// Where the first run is broken off, by how much of its trace has reached the
// file (a full --fast run at 115200 baud writes about 290 KB: the erases fill
// roughly the first 25 KB, the program writes most of the rest).
struct TInterruptCase {
    const char* name;
    const char* where;
    std::uintmax_t traceBytes;
};

class ComInterruptedRun : public ::testing::TestWithParam<TInterruptCase> {
protected:
    void TearDown() override
    {
        for (const std::string& path : scratch_) {
            std::remove(path.c_str());
        }
    }
    std::string Scratch(const char* stem)
    {
        scratch_.push_back(ScratchFile(stem));
        return scratch_.back();
    }

private:
    std::vector<std::string> scratch_;
};

// korvat-flash killed mid-run leaves the device in its bootloader, perhaps
// with a reply still on its way; a new korvat-flash on the same port must not
// take that reply for one of its own.
TEST_P(ComInterruptedRun, NewRunOnTheSamePortNeverClaimsAFalseSuccess)
{
    const TInterruptCase& c = GetParam();
    const std::string hexOut = Scratch("korvat-devsim-hex");
    const std::string trace = Scratch("korvat-flash-trace");
    const std::string secondTrace = Scratch("korvat-flash-trace");
    const std::string out = Scratch("korvat-flash-out");
    const std::string err = Scratch("korvat-flash-err");
    std::remove(hexOut.c_str());
    TDevsimProcess devsim(Fast({"--seed", "7", "--hex-out", hexOut}));
    ASSERT_FALSE(devsim.Path().empty()) << "korvat-devsim gave no port";

    {
        TFlashRun first({"--port", devsim.Path(), "--fast", "--trace", trace}, out, err);
        ASSERT_TRUE(first.Started());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (first.Running() && SizeOf(trace) < c.traceBytes && std::chrono::steady_clock::now() < end) {
            usleep(1'000);
        }
        ASSERT_TRUE(first.Running()) << "the first run ended before it could be broken off: "
                                     << FileText(out) << FileText(err);
        first.Kill();
    }

    TFlashRun second({"--port", devsim.Path(), "--fast", "-q", "--trace", secondTrace}, out, err);
    ASSERT_TRUE(second.Started());
    const int status = second.Wait(std::chrono::seconds(120));
    const std::string shown = FileText(out);
    EXPECT_EQ(devsim.Stop(), 0);

    TRunOutcome outcome;
    outcome.hung = second.TimedOut();
    outcome.successShown = status == 0 && shown == "Programming Succesfull\n";
    outcome.errorShown = status == 1 && shown == "Programming error\n";
    // The trace of the new run: a line for each link operation, stamped with
    // seconds since the port opened.
    std::istringstream lines(FileText(secondTrace));
    std::string line;
    std::string last;
    while (std::getline(lines, line)) {
        ++outcome.operations;
        last = line;
    }
    outcome.virtualMicros = last.empty() ? 0 : static_cast<std::uint64_t>(std::stod(last) * 1e6);
    TDeviceSnapshot snapshot;
    snapshot.valid = ReadHexDump(hexOut, &snapshot);
    JudgeDevice(snapshot, &outcome);

    TRowStats stats{std::string("an interrupted run (killed ") + c.where +
                        "), then a new one on the same port (COM path)",
                    "once"};
    stats.Add(outcome);
    PrintRow(stats);

    EXPECT_FALSE(outcome.hung);
    EXPECT_TRUE(outcome.successShown || outcome.errorShown)
        << "status " << status << ", output: " << shown << FileText(err);
    EXPECT_TRUE(outcome.bootloaderIntact) << outcome.mismatch;
    EXPECT_EQ(outcome.violations, 0u);
    EXPECT_FALSE(outcome.FalseSuccess()) << outcome.mismatch;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ComInterruptedRun,
    ::testing::Values(TInterruptCase{"DuringTheErases", "during the erases", 12'000},
                      TInterruptCase{"DuringTheProgramWrites", "during the program writes", 150'000}),
    [](const ::testing::TestParamInfo<TInterruptCase>& info) { return info.param.name; });

}  // namespace
