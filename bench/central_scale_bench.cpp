// The central record at scale: a real PostgreSQL 15 filled with N generated
// attempts (tests/support/central_fill.h; about 50 stations, 3.2% of them
// today, most of them the embedded image's), then
// 1. a station's start-up: korvat-flash --all --simulate --fast over 16
//    simulated devices, with --central against the same run without: wall
//    time and the station's max RSS (the median of three runs each);
// 2. korvat-flash log --central --format csv of all N rows: rows/s and max
//    RSS;
// 3. log --central --serial X (one generated device) and --since today:
//    wall time (the median of five).
// N is 100,000; KORVAT_BENCH_LARGE=1 makes it 10,000,000 (the fill takes
// a few minutes). KORVAT_BENCH_CONNINFO names a record filled already
// (bench/korvat_central_fill) instead of a fresh server; KORVAT_BENCH_FLASH
// another korvat-flash to measure (an earlier build, say).
// Prints the figures and the goals; skips, saying why, without the tests'
// PostgreSQL support.

#ifdef KORVAT_NO_TEST_POSTGRES

#include <cstdio>

int main()
{
    std::printf("central scale: skipped (the tests' PostgreSQL support is not built: configure "
                "with KORVAT_BUILD_TESTS=ON)\n");
    return 0;
}

#else

#include "bench_process.h"
#include "image/embedded_image.h"
#include "platform/host_info.h"
#include "station/central_log.h"
#include "support/central_fill.h"
#include "support/postgres_server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int DEVICES = 16;

struct TRun {
    bool ok = false;
    double wall = 0;
    double rssMb = 0;  // the child's peak
    std::string out;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Runs `args` with its output in a file (kept in .out when `keep`).
TRun Run(const std::vector<std::string>& args, bool keep)
{
    const std::string path = "/tmp/korvat_central_scale_" + std::to_string(getpid()) + ".out";
    TRun run;
    const int out = open(keep ? path.c_str() : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_WRONLY);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = bench::Spawn(args, out, null);
    close(out);
    close(null);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.rssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (keep) {
        std::ifstream file(path);
        run.out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        std::remove(path.c_str());
    }
    return run;
}

// A number member of the last JSON line of `json` ("name": 12.5).
double Number(const std::string& json, const std::string& name)
{
    const std::size_t at = json.rfind("\"" + name + "\": ");
    return at == std::string::npos ? -1 : std::atof(json.c_str() + at + name.size() + 4);
}

// Today's date in UTC, as the record's start times begin.
std::string Today()
{
    return UtcNow().substr(0, 10);
}

}  // namespace

int main()
{
    const bool large = std::getenv("KORVAT_BENCH_LARGE") != nullptr &&
                       std::string(std::getenv("KORVAT_BENCH_LARGE")) == "1";
    const long long rows = large ? 10000000 : 100000;
    const char* given = std::getenv("KORVAT_BENCH_CONNINFO");
    const std::string flash =
        std::getenv("KORVAT_BENCH_FLASH") != nullptr ? std::getenv("KORVAT_BENCH_FLASH")
                                                     : KORVAT_FLASH_PATH;
    TPostgresServer server;
    std::string conninfo;
    TCentralFillOptions options;
    options.todayCount = rows * 32 / 1000;
    options.firstImageSha256 = EmbeddedImageSha256();
    if (given != nullptr) {
        conninfo = given;
        std::printf("central scale: the record %s as it is\n", RedactedConninfo(conninfo).c_str());
    } else {
        if (!TPostgresServer::Missing().empty()) {
            std::printf("central scale: skipped: %s\n", TPostgresServer::Missing().c_str());
            return 0;
        }
        std::string why;
        if (!server.Start(&why) || !server.Execute("postgres", "CREATE DATABASE korvat_scale", &why)) {
            std::printf("central scale: FAILED: the server: %s\n", why.c_str());
            return 1;
        }
        conninfo = server.Conninfo("korvat_scale");
        TCentralLog log;
        TDone ready = log.Connect(conninfo);
        if (ready) {
            ready = log.EnsureSchema();
        }
        const auto start = std::chrono::steady_clock::now();
        if (!ready || !FillCentralAttempts(conninfo, rows, options, &why)) {
            std::printf("central scale: FAILED: the fill: %s%s\n", CentralText(ready).c_str(),
                        why.c_str());
            return 1;
        }
        std::printf("central scale: %lld generated attempts (%lld today) in %.1f s\n", rows,
                    options.todayCount,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                        .count());
    }
    std::printf("korvat-flash: %s\n\n", flash.c_str());
    bool ok = true;

    // 1. A station's start-up, with --central and without. Half the devices
    // had the image at another station already.
    const std::string scenario = "/tmp/korvat_central_scale_" + std::to_string(getpid()) + ".sim";
    {
        std::ofstream file(scenario);
        file << "baud = 3000000\nerase_service_us = 0\nwrite_service_us = 0\n";
        for (int i = 0; i < DEVICES; ++i) {
            file << "device = Nembra, "
                 << (i % 2 == 0 ? CentralFillSerial(options, 1 + i * 7919)
                                : "KS" + std::to_string(900000 + i))
                 << "\n";
        }
    }
    setenv("KORVAT_SIM_SCENARIO", scenario.c_str(), 1);
    std::vector<double> wall[2];
    std::vector<double> rss[2];
    for (int round = 0; round < 3; ++round) {
        for (int central = 0; central < 2; ++central) {
            const std::string journal =
                "/tmp/korvat_central_scale_" + std::to_string(getpid()) + ".sqlite";
            std::vector<std::string> args = {flash, "--all", "--simulate", "--fast", "--json",
                                             "-q", "--log", journal};
            if (central == 1) {
                args.insert(args.end(), {"--central", conninfo, "--station-name", "bench"});
            }
            const TRun run = Run(args, true);
            for (const char* suffix : {"", "-wal", "-shm"}) {
                std::remove((journal + suffix).c_str());
            }
            if (!run.ok || Number(run.out, "succeeded") != DEVICES) {
                std::printf("  a station run failed (--central: %d)\n", central);
                ok = false;
            }
            wall[central].push_back(run.wall);
            rss[central].push_back(Number(run.out, "station_max_rss_kb") / 1024.0);
        }
    }
    std::remove(scenario.c_str());
    const double ratio = Median(wall[1]) / Median(wall[0]);
    const double extraMb = Median(rss[1]) - Median(rss[0]);
    std::printf("%-44s %10s %10s\n", "", "wall s", "max RSS MB");
    std::printf("%-44s %10.2f %10.1f\n", "station, 16 devices, without --central", Median(wall[0]),
                Median(rss[0]));
    std::printf("%-44s %10.2f %10.1f   %.3fx, %+.1f MB (goal <= 1.02x, <= +20 MB)%s\n",
                "station, 16 devices, --central", Median(wall[1]), Median(rss[1]), ratio, extraMb,
                ratio <= 1.02 && extraMb <= 20 ? "" : ": MISSED");

    // 2. The whole record as CSV.
    const TRun all = Run({flash, "log", "--central", conninfo, "--format", "csv"}, false);
    const double rate = static_cast<double>(rows) / all.wall;
    std::printf("%-44s %10.2f %10.1f   %.0f rows/s (goal >= 200,000 rows/s, <= 50 MB)%s%s\n",
                "log --central --format csv, every row", all.wall, all.rssMb, rate,
                rate >= 200000 && all.rssMb <= 50 ? "" : ": MISSED", all.ok ? "" : " (FAILED)");
    ok = ok && all.ok;

    // 3. One device's attempts, and today's.
    const std::vector<std::pair<std::string, std::vector<std::string>>> asks = {
        {"log --central --serial X", {"--serial", CentralFillSerial(options, 4242)}},
        {"log --central --since today (table)", {"--since", Today()}},
        {"log --central --since today --format csv", {"--since", Today(), "--format", "csv"}},
    };
    for (const auto& [name, more] : asks) {
        std::vector<double> times;
        double peak = 0;
        bool each = true;
        for (int i = 0; i < 5; ++i) {
            std::vector<std::string> args = {flash, "log", "--central", conninfo};
            args.insert(args.end(), more.begin(), more.end());
            const TRun run = Run(args, false);
            times.push_back(run.wall);
            peak = std::max(peak, run.rssMb);
            each = each && run.ok;
        }
        const double ms = Median(times) * 1000;
        std::printf("%-44s %10.3f %10.1f   %.1f ms (goal <= 50 ms)%s%s\n", name.c_str(),
                    Median(times), peak, ms, ms <= 50 ? "" : ": MISSED", each ? "" : " (FAILED)");
        ok = ok && each;
    }
    return ok ? 0 : 1;
}

#endif
