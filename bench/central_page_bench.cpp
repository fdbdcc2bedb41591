// The whole site's page (korvat-flash dashboard) over a central record of
// many attempts today, on a real PostgreSQL 15 that the bench starts
// (tests/support/postgres_server.h) and fills (tests/support/central_fill.h):
// for each record, the dashboard's first read (until its page is up), then
// its CPU as a share of one core and its peak memory (VmHWM) over a minute
// of its own polls, while 50 stations upload a row each every 25 s or so
// (2 rows a second). The record's earlier rows are made an hour old, as a
// day's rows are, so that a poll's minute of overlap finds only the new.
//
// Records: 200,000 attempts, 100,000 of them today; with
// KORVAT_BENCH_LARGE=1 also 2,000,000 with 1,000,000 today, and 10,000,000
// with 1,000,000 today.
// Usage: korvat_central_page_bench [KORVAT-FLASH] (another build's
// korvat-flash, to measure it against the same records).

#ifdef KORVAT_NO_TEST_POSTGRES

#include <cstdio>

int main()
{
    std::printf("site's page: skipped (the tests' PostgreSQL support is not built: configure "
                "with KORVAT_BUILD_TESTS=ON)\n");
    return 0;
}

#else

#include "bench_process.h"

#include "platform/host_info.h"
#include "station/attempt_log.h"
#include "station/central_log.h"
#include "support/central_fill.h"
#include "support/postgres_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::chrono::seconds MEASURED{60};
constexpr std::chrono::milliseconds TRICKLE{500};  // one row each, from any of 50 stations

double Since(TClock::time_point start)
{
    return std::chrono::duration<double>(TClock::now() - start).count();
}

// A /proc/PID/status figure in kB ("VmHWM").
long StatusKb(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            return std::atol(line.c_str() + name.size() + 1);
        }
    }
    return 0;
}

// Uploads one finished attempt every TRICKLE until `stop`, as 50 stations
// would; false when an upload failed.
bool Trickle(const std::string& conninfo, const std::atomic<bool>& stop)
{
    TCentralLog log;
    if (!log.Connect(conninfo)) {
        return false;
    }
    for (long n = 0; !stop; ++n) {
        TCentralAttempt a;
        a.stationName = "live-" + std::to_string(n % 50);
        a.record.uuid = NewAttemptUuid();
        a.record.id = n + 1;
        a.record.startedUtc = UtcNow();
        a.record.endedUtc = a.record.startedUtc;
        a.record.host = "pc-live";
        a.record.imageName = "embedded";
        a.record.imageSha256 = "ab";
        a.record.serial = "KL" + std::to_string(n);
        a.record.result = n % 10 == 0 ? "programming error" : "success";
        a.record.attempts = 1;
        if (!log.Upsert({a})) {
            return false;
        }
        std::this_thread::sleep_for(TRICKLE);
    }
    return true;
}

struct TRecord {
    long long rows;
    long long today;
};

// Fills database `name` with `record` (its rows an hour old); false on failure.
bool Fill(const TPostgresServer& server, const std::string& name, const TRecord& record)
{
    std::string why;
    if (!server.Execute("postgres", "CREATE DATABASE " + name, &why)) {
        std::fprintf(stderr, "site's page: %s\n", why.c_str());
        return false;
    }
    TCentralLog log;
    if (!log.Connect(server.Conninfo(name)) || !log.EnsureSchema()) {
        std::fprintf(stderr, "site's page: no schema\n");
        return false;
    }
    TCentralFillOptions options;
    options.todayCount = record.today;
    const TClock::time_point start = TClock::now();
    // An hour old as they are stored, without rewriting them after.
    if (!server.Execute(name, "ALTER TABLE attempts ALTER COLUMN received_utc SET DEFAULT "
                              "now() - interval '1 hour'", &why) ||
        !FillCentralAttempts(server.Conninfo(name), record.rows, options, &why) ||
        !server.Execute(name, "ALTER TABLE attempts ALTER COLUMN received_utc SET DEFAULT now()",
                        &why) ||
        !server.Execute(name, "VACUUM ANALYZE attempts", &why)) {
        std::fprintf(stderr, "site's page: %s\n", why.c_str());
        return false;
    }
    std::fprintf(stderr, "  (filled %lld rows in %.0f s)\n", record.rows, Since(start));
    return true;
}

// Runs the dashboard over `conninfo` for MEASURED and prints its line.
bool Measure(const std::string& flash, const std::string& conninfo, const TRecord& record)
{
    int err[2];
    if (pipe(err) != 0) {
        return false;
    }
    const TClock::time_point start = TClock::now();
    const pid_t pid = bench::Spawn(
        {flash, "dashboard", "--central", conninfo, "--http", "127.0.0.1:0"}, -1, err[1]);
    close(err[1]);
    if (pid < 0) {
        close(err[0]);
        return false;
    }
    bool up = false;
    for (;;) {
        const std::string line = bench::ReadLine(err[0]);
        if (line.find("the site's page is at") != std::string::npos) {
            up = true;
            break;
        }
        if (line.empty()) {
            break;  // the pipe ended: the dashboard did
        }
        std::fprintf(stderr, "  dashboard: %s\n", line.c_str());
    }
    const double firstRead = Since(start);
    const double cpuUp = bench::ProcessCpu(pid);
    std::atomic<bool> stop{false};
    bool trickled = true;
    std::thread trickle([&] { trickled = Trickle(conninfo, stop); });
    std::this_thread::sleep_for(MEASURED);
    const double cpu = bench::ProcessCpu(pid) - cpuUp;
    const long peakKb = StatusKb(pid, "VmHWM");
    stop = true;
    trickle.join();
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(err[0]);
    if (!up || !trickled) {
        std::fprintf(stderr, "site's page: the dashboard or the uploads failed\n");
        return false;
    }
    std::printf("  %12lld %12lld %12.2f %10.3f %10.2f%% %10.1f\n", record.rows, record.today,
                firstRead, cpuUp, 100.0 * cpu / std::chrono::duration<double>(MEASURED).count(),
                peakKb / 1024.0);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string flash = argc > 1 ? argv[1] : KORVAT_FLASH_PATH;
    if (const std::string missing = TPostgresServer::Missing(); !missing.empty()) {
        std::printf("site's page: skipped (%s)\n", missing.c_str());
        return 0;
    }
    std::vector<TRecord> records = {{200000, 100000}};
    const char* large = std::getenv("KORVAT_BENCH_LARGE");
    if (large != nullptr && std::string(large) == "1") {
        records.push_back({2000000, 1000000});
        records.push_back({10000000, 1000000});
    }
    TPostgresServer server;
    // Room for a record of ten million rows to be read as a site's server would.
    server.AddSetting("shared_buffers=256MB");
    server.AddSetting("max_wal_size=4GB");
    std::string why;
    if (!server.Start(&why)) {
        std::printf("site's page: skipped (the server did not start: %s)\n", why.c_str());
        return 0;
    }
    std::printf("the site's page over a minute of polls (every 3 s), 2 rows/s uploaded "
                "meanwhile:\n");
    std::printf("  %12s %12s %12s %10s %11s %10s\n", "rows", "today", "page up, s",
                "its CPU, s", "CPU/core", "peak MB");
    int status = 0;
    int run = 0;
    for (const TRecord& record : records) {
        const std::string name = "page_" + std::to_string(++run);
        if (!Fill(server, name, record) || !Measure(flash, server.Conninfo(name), record)) {
            status = 1;
            break;
        }
        server.Execute("postgres", "DROP DATABASE " + name, &why);
    }
    server.Stop();
    return status;
}

#endif
