// The central uploader against a real PostgreSQL 15 on a Unix socket
// (tests/support/postgres_server.h starts one in a temporary folder):
// - after an outage, how fast 10,000 waiting journal rows (start and end
//   written, as a station leaves them) reach the server, for a few batch
//   sizes: rows per second and the total;
// - the uploader thread's CPU while idle (nothing waiting; it looks again
//   every refreshSeconds) and while busy (that upload), as a share of one
//   core. The thread's CPU is the process's less the main thread's, which
//   only sleeps and polls; the server's own CPU is not in it;
// - 100 stations uploading at once, each its own journal of 1,000 waiting
//   rows and its own uploader: rows per second until every row is stored,
//   and the server's CPU meanwhile (its processes' in /proc), in cores.
// Prints the figures; skips, saying why, when the server is not installed.

#ifdef KORVAT_NO_TEST_POSTGRES

#include <cstdio>

int main()
{
    std::printf("central upload: skipped (the tests' PostgreSQL support is not built: configure "
                "with KORVAT_BUILD_TESTS=ON)\n");
    return 0;
}

#else

#include "bench_process.h"

#include "station/central_uploader.h"
#include "support/postgres_server.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int ROWS = 10000;
constexpr int STATIONS = 100;
constexpr int STATION_ROWS = 1000;

using TClock = std::chrono::steady_clock;

double Seconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

double Cpu(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// The process's CPU less this (the main) thread's: the uploader's.
double UploaderCpu()
{
    return Cpu(RUSAGE_SELF) - Cpu(RUSAGE_THREAD);
}

double Since(TClock::time_point start)
{
    return std::chrono::duration<double>(TClock::now() - start).count();
}

// A journal with `rows` attempts, each begun and finished, none uploaded.
bool MakeJournal(const std::string& path, int rows)
{
    TStationLog log;
    std::string why;
    if (!log.Open(path, &why)) {
        std::fprintf(stderr, "central upload: %s\n", why.c_str());
        return false;
    }
    for (int i = 0; i < rows; ++i) {
        TAttemptRecord r;
        r.startedUtc = "2026-12-19T10:00:00Z";
        r.host = "pc1";
        r.programVersion = "korvat-flash bench";
        r.imageName = "embedded";
        r.imageSha256 = "ab";
        r.slotLabel = "A" + std::to_string(i % 16);
        r.place = "1-1." + std::to_string(i % 16);
        r.serial = "KV" + std::to_string(100000 + i);
        r.port = "USB";
        r.route = "USB";
        r.result = "running";
        r.stationName = "bench-a";
        if (!log.Begin(&r)) {
            return false;
        }
        r.endedUtc = "2026-12-19T10:00:26Z";
        r.result = "success";
        r.exitStatus = 0;
        r.attempts = 1;
        r.durationSeconds = 26.4;
        r.bytesSent = 15061;
        r.bytesReceived = 5526;
        if (!log.Finish(r)) {
            return false;
        }
    }
    return log.CountWaiting() == rows;
}

// A copy of journal `made` at `path` as station `name`'s own: new UUIDs, its
// name on every row.
bool CopyJournal(const std::string& made, const std::string& path, const std::string& name)
{
    std::filesystem::copy_file(made, path, std::filesystem::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    bool done = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
    const std::string sql =
        "UPDATE attempts SET station_name = '" + name +
        "', uuid = lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' ||"
        " substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(2)) || '-' ||"
        " hex(randomblob(6)))";
    done = done && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}

// The server's CPU seconds so far: the postmaster's, its ended backends'
// (waited for by it) and its running processes'.
double ServerCpu(pid_t postmaster)
{
    double cpu = bench::ProcessCpu(postmaster, true);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        pid_t parent = 0;
        const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
        const double own = bench::ProcessCpu(pid, false, &parent);
        if (parent == postmaster) {
            cpu += own;
        }
    }
    return cpu;
}

TCentralUploadSettings Settings(const TPostgresServer& server, const std::string& database,
                                const std::string& journal, int batchRows)
{
    TCentralUploadSettings settings;
    settings.conninfo = server.Conninfo(database);
    settings.journalPath = journal;
    settings.stationName = "bench-a";
    settings.imageSha256 = "ab";
    settings.batchRows = batchRows;
    return settings;
}

// Waits (polling Status) until nothing waits; false after `limit` seconds.
bool Drained(const TCentralUploader& uploader, double limit)
{
    const TClock::time_point start = TClock::now();
    while (uploader.Status().waiting > 0) {
        if (Since(start) > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// 100 stations upload at once into a fresh database; prints the line.
bool UploadAtOnce(const TPostgresServer& server, const std::string& folder)
{
    const std::string made = folder + "/station-made.sqlite";
    std::string why;
    if (!MakeJournal(made, STATION_ROWS) ||
        !server.Execute("postgres", "CREATE DATABASE bench_at_once", &why)) {
        std::fprintf(stderr, "central upload: %s\n", why.c_str());
        return false;
    }
    std::vector<std::string> journals;
    for (int s = 0; s < STATIONS; ++s) {
        journals.push_back(folder + "/station-" + std::to_string(s) + ".sqlite");
        if (!CopyJournal(made, journals.back(), "station-" + std::to_string(s))) {
            return false;
        }
    }
    std::vector<std::unique_ptr<TCentralUploader>> uploaders;
    for (int s = 0; s < STATIONS; ++s) {
        uploaders.push_back(std::make_unique<TCentralUploader>());
    }
    const double serverBefore = ServerCpu(server.Pid());
    const TClock::time_point start = TClock::now();
    // All at once: a start waits for the server's first answer.
    std::vector<std::thread> starts;
    for (int s = 0; s < STATIONS; ++s) {
        starts.emplace_back([&, s] {
            TCentralUploadSettings settings =
                Settings(server, "bench_at_once", journals[s], 500);
            settings.stationName = "station-" + std::to_string(s);
            // Not answered yet is no failure: the uploader keeps trying.
            const TDone started = uploaders[s]->Start(settings);
            (void)started;
        });
    }
    for (std::thread& started : starts) {
        started.join();
    }
    bool drained = true;
    for (const auto& uploader : uploaders) {
        drained = drained && Drained(*uploader, 600);
    }
    const double seconds = Since(start);
    const double serverCpu = ServerCpu(server.Pid()) - serverBefore;
    for (const auto& uploader : uploaders) {
        uploader->Stop(1);
    }
    if (!drained) {
        std::fprintf(stderr, "central upload: rows still waiting after 600 s\n");
        return false;
    }
    std::printf("%d stations at once, %d waiting rows each (%d rows):\n", STATIONS, STATION_ROWS,
                STATIONS * STATION_ROWS);
    std::printf("  %10.2f s %10.0f rows/s, the server's CPU %.2f cores (%.0f%% of one)\n",
                seconds, STATIONS * STATION_ROWS / seconds, serverCpu / seconds,
                100.0 * serverCpu / seconds);
    return true;
}

}  // namespace

int main()
{
    if (const std::string missing = TPostgresServer::Missing(); !missing.empty()) {
        std::printf("central upload: skipped (%s)\n", missing.c_str());
        return 0;
    }
    TPostgresServer server;
    // A connection for each of the 100 stations at once.
    server.AddSetting("max_connections=" + std::to_string(STATIONS + 10));
    std::string why;
    if (!server.Start(&why)) {
        std::printf("central upload: skipped (the server did not start: %s)\n", why.c_str());
        return 0;
    }
    // Made once (20,000 synced commits take a while), copied for each run.
    const std::string made = server.Folder() + "/made.sqlite";
    const std::string journal = server.Folder() + "/station.sqlite";
    if (!MakeJournal(made, ROWS)) {
        return 1;
    }
    int status = 0;
    std::printf("upload of %d waiting rows after an outage (a fresh database each, Unix socket):\n",
                ROWS);
    std::printf("  %-10s %10s %10s %14s\n", "batchRows", "seconds", "rows/s", "thread CPU");
    int run = 0;
    for (const int batch : {100, 500, 2000}) {
        const std::string database = "bench_" + std::to_string(++run);
        if (!server.Execute("postgres", "CREATE DATABASE " + database, &why)) {
            std::fprintf(stderr, "central upload: %s\n", why.c_str());
            return 1;
        }
        for (const char* suffix : {"-wal", "-shm"}) {
            std::filesystem::remove(journal + suffix);
        }
        std::filesystem::copy_file(made, journal,
                                   std::filesystem::copy_options::overwrite_existing);
        TCentralUploader uploader;
        const double cpuBefore = UploaderCpu();
        const TClock::time_point start = TClock::now();
        const TDone started = uploader.Start(Settings(server, database, journal, batch));
        if (!started) {
            std::fprintf(stderr, "central upload: %s\n", CentralText(started).c_str());
            return 1;
        }
        if (!Drained(uploader, 300)) {
            std::fprintf(stderr, "central upload: rows still waiting after 300 s: %s\n",
                         uploader.Status().lastError.c_str());
            return 1;
        }
        const double seconds = Since(start);
        const double cpu = UploaderCpu() - cpuBefore;
        std::printf("  %-10d %10.2f %10.0f %13.0f%%\n", batch, seconds, ROWS / seconds,
                    100.0 * cpu / seconds);

        if (batch == 500) {
            // Idle: nothing waits; the thread looks again every refreshSeconds.
            // The rows are made an hour old, as a site's earlier rows are:
            // otherwise each look reads them again for its minute of overlap.
            if (!server.Execute(database, "UPDATE attempts SET received_utc = now() - "
                                          "interval '1 hour'", &why)) {
                std::fprintf(stderr, "central upload: %s\n", why.c_str());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::seconds(6));  // one look past them
            constexpr double IDLE_SECONDS = 10.0;
            const double idleBefore = UploaderCpu();
            std::this_thread::sleep_for(std::chrono::duration<double>(IDLE_SECONDS));
            const double idle = UploaderCpu() - idleBefore;
            std::printf("  idle for %.0f s (refreshSeconds 5): thread CPU %.3f ms, %.4f%% of a "
                        "core\n",
                        IDLE_SECONDS, idle * 1e3, 100.0 * idle / IDLE_SECONDS);
        }
        uploader.Stop(1);
        if (uploader.Status().waiting != 0) {
            status = 1;
        }
    }
    if (!UploadAtOnce(server, server.Folder())) {
        status = 1;
    }
    server.Stop();
    return status;
}

#endif
