// Many devices in real time: korvat-flash --all --fast over 1, 4 and 16
// korvat-devsim pseudo-terminals at 9600 baud. Prints for each the wall
// time and its ratio to one device's (target: at most 1.05), the workers'
// CPU per device as a share of one core over the wall time (target: at
// most 0.5%), and the station's own CPU and peak memory. Then 16 devices
// with --central on a local PostgreSQL server (a fresh one, as the tests
// start it) against the same run without: the wall time's ratio (target:
// at most 1.01) and the station's CPU with its uploader. Exits non-zero
// when a device fails or a target is missed. `--central` runs only that
// comparison.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_process.h"

#ifdef KORVAT_BENCH_CENTRAL
#include "support/postgres_server.h"
#endif

namespace {

using bench::ReadAll;
using bench::ReadLine;

// Standard error goes nowhere: the figures come from standard output.
pid_t Spawn(const std::vector<std::string>& args, int outFd)
{
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = bench::Spawn(args, outFd, null);
    if (null >= 0) {
        close(null);
    }
    return pid;
}

double Number(const std::string& text, const std::string& key)
{
    const std::size_t at = text.find("\"" + key + "\": ");
    return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + key.size() + 4);
}

double Seconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

struct TRun {
    int devices = 0;
    bool ok = false;
    double wall = 0;
    double totalCpu = 0;    // the station and its workers
    double stationCpu = 0;  // the station alone
    double stationRssMb = 0;
};

// `more`: options the run adds (--central CONNINFO).
TRun RunAll(int devices, const std::vector<std::string>& more = {})
{
    TRun run;
    run.devices = devices;
    std::vector<pid_t> sims;
    std::vector<std::string> args = {KORVAT_FLASH_PATH, "--all", "--fast", "--json", "-q"};
    args.insert(args.end(), more.begin(), more.end());
    const std::string log = "/tmp/korvat_station_bench_" + std::to_string(getpid()) + ".sqlite";
    args.insert(args.end(), {"--log", log});
    for (int i = 0; i < devices; ++i) {
        int out[2];
        if (pipe(out) != 0) {
            break;
        }
        const pid_t sim = Spawn({KORVAT_DEVSIM_PATH}, out[1]);
        close(out[1]);
        sims.push_back(sim);
        args.insert(args.end(), {"--port", ReadLine(out[0])});
        close(out[0]);
    }
    int out[2];
    if (pipe(out) == 0) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t flash = Spawn(args, out[1]);
        close(out[1]);
        const std::string json = ReadAll(out[0]);
        close(out[0]);
        int status = 0;
        rusage usage{};
        // The station's usage with its reaped workers'.
        wait4(flash, &status, 0, &usage);
        run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.totalCpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
        run.stationCpu = Number(json, "station_cpu_s");
        run.stationRssMb = Number(json, "station_max_rss_kb") / 1024.0;
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                 Number(json, "succeeded") == devices &&
                 (more.empty() || Number(json, "central_waiting") == 0);
    }
    for (const pid_t sim : sims) {
        kill(sim, SIGTERM);
        waitpid(sim, nullptr, 0);
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::remove((log + suffix).c_str());
    }
    return run;
}

// 16 devices with --central against the same run without, each twice in
// turn (the faster of each pair counts, so one slow run of the machine's
// does not decide). False when a run failed or the target is missed.
bool CompareCentral()
{
    constexpr int DEVICES = 16;
    std::printf("\n16 devices, --central on a local PostgreSQL (Unix socket) against none\n\n");
#ifndef KORVAT_BENCH_CENTRAL
    std::printf("  skipped: built without the tests' PostgreSQL support (KORVAT_BUILD_TESTS)\n");
    return true;
#else
    if (!TPostgresServer::Missing().empty()) {
        std::printf("  skipped: %s\n", TPostgresServer::Missing().c_str());
        return true;
    }
    TPostgresServer server;
    std::string why;
    if (!server.Start(&why) || !server.Execute("postgres", "CREATE DATABASE korvat_bench", &why)) {
        std::printf("  FAILED: the server: %s\n", why.c_str());
        return false;
    }
    const std::vector<std::string> central = {"--central", server.Conninfo("korvat_bench"),
                                              "--station-name", "bench"};
    TRun without;
    TRun with;
    bool ok = true;
    for (int round = 0; round < 2; ++round) {
        const TRun plain = RunAll(DEVICES);
        const TRun uploading = RunAll(DEVICES, central);
        ok = ok && plain.ok && uploading.ok;
        if (round == 0 || plain.wall < without.wall) {
            without = plain;
        }
        if (round == 0 || uploading.wall < with.wall) {
            with = uploading;
        }
    }
    const double ratio = with.wall / without.wall;
    std::printf("%10s %8s %8s %12s %12s\n", "", "wall s", "x none", "station CPU", "station CPU");
    std::printf("%10s %8s %8s %12s %12s\n", "", "", "", "s", "%");
    std::printf("%10s %8.2f %8.3f %12.3f %11.2f%%\n", "none", without.wall, 1.0,
                without.stationCpu, 100.0 * without.stationCpu / without.wall);
    std::printf("%10s %8.2f %8.3f %12.3f %11.2f%%  %s\n", "--central", with.wall, ratio,
                with.stationCpu, 100.0 * with.stationCpu / with.wall, ok ? "" : "FAILED");
    if (ratio > 1.01) {
        std::printf("  wall time with --central above 1.01x the run without: MISSED\n");
        ok = false;
    }
    return ok;
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--central") {
        return CompareCentral() ? 0 : 1;
    }
    std::printf("korvat-flash --all --fast over korvat-devsim ptys at 9600 baud\n\n");
    std::printf("%7s %8s %8s %10s %14s %12s %12s\n", "devices", "wall s", "x one", "CPU s",
                "worker CPU %", "station CPU", "station RSS");
    std::printf("%7s %8s %8s %10s %14s %12s %12s\n", "", "", "", "(all)", "(per device)", "%",
                "MB");
    bool ok = true;
    double one = 0;
    for (const int devices : {1, 4, 16}) {
        const TRun run = RunAll(devices);
        if (devices == 1) {
            one = run.wall;
        }
        const double perDevice =
            100.0 * (run.totalCpu - run.stationCpu) / devices / run.wall;
        const double ratio = one > 0 ? run.wall / one : 0;
        std::printf("%7d %8.2f %8.3f %10.3f %13.2f%% %11.2f%% %12.1f  %s\n", devices, run.wall,
                    ratio, run.totalCpu, perDevice, 100.0 * run.stationCpu / run.wall,
                    run.stationRssMb, run.ok ? "" : "FAILED");
        ok = ok && run.ok;
        if (devices > 1 && ratio > 1.05) {
            std::printf("  wall time above 1.05x one device's: MISSED\n");
            ok = false;
        }
        if (perDevice > 0.5) {
            std::printf("  worker CPU above 0.5%% of a core per device: MISSED\n");
            ok = false;
        }
    }
    ok = CompareCentral() && ok;
    return ok ? 0 : 1;
}
