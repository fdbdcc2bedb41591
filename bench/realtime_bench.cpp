// A full upgrade on the fast link in real time: korvat-flash --port on the
// pseudo-terminal of korvat-devsim (the simulated device, pacing its bytes by
// their wire time at 9600 baud). Prints the wall time, its ratio to the floor
// (the wire time of every byte, the device's service times and the 3 s of the
// enter-bootloader phase), and korvat-flash's CPU time as a share of the wall
// time (target: under 2%). Exits non-zero when the upgrade fails or the CPU
// target is missed.

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_process.h"

namespace {

constexpr double BAUD = 9600;
constexpr double ERASE_SERVICE_S = 0.002;  // korvat-devsim's defaults
constexpr double WRITE_SERVICE_S = 0.001;
constexpr double ENTER_PHASE_S = 3.0;

using bench::ReadAll;
using bench::ReadLine;
using bench::Spawn;

unsigned long long Field(const std::string& text, const char* after)
{
    const std::size_t at = text.find(after);
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + std::strlen(after)));
}

double Seconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}  // namespace

int main()
{
    int devsimOut[2];
    if (pipe(devsimOut) != 0) {
        return 2;
    }
    const pid_t devsim = Spawn({KORVAT_DEVSIM_PATH}, devsimOut[1], -1);
    close(devsimOut[1]);
    if (devsim < 0) {
        std::fprintf(stderr, "realtime_bench: cannot start %s\n", KORVAT_DEVSIM_PATH);
        return 2;
    }
    const std::string port = ReadLine(devsimOut[0]);
    std::printf("korvat-devsim on %s at 9600 baud; korvat-flash --port %s --fast\n",
                port.c_str(), port.c_str());

    int flashErr[2];
    if (port.empty() || pipe(flashErr) != 0) {
        kill(devsim, SIGTERM);
        waitpid(devsim, nullptr, 0);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t flash = Spawn({KORVAT_FLASH_PATH, "--port", port, "--fast", "-v"}, flashErr[1],
                              flashErr[1]);
    close(flashErr[1]);
    const std::string err = ReadAll(flashErr[0]);
    int status = 0;
    rusage usage{};
    wait4(flash, &status, 0, &usage);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kill(devsim, SIGTERM);
    waitpid(devsim, nullptr, 0);

    const bool success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const unsigned long long sent = Field(err, "link statistics: ");
    const unsigned long long received = Field(err, "bytes sent, ");
    const unsigned long long erases = Field(err, "frames (");
    const unsigned long long writes = Field(err, "erase, ") + Field(err, "program, ");
    const double floor = static_cast<double>(sent + received) * 10.0 / BAUD +
                         static_cast<double>(erases) * ERASE_SERVICE_S +
                         static_cast<double>(writes) * WRITE_SERVICE_S + ENTER_PHASE_S;
    const double cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    std::printf("  bytes sent %llu, received %llu; %llu erases, %llu writes\n", sent, received,
                erases, writes);
    std::printf("\n%-16s %8s %8s %8s %8s %8s %8s %7s\n", "run", "wall s", "floor s", "x floor",
                "user s", "sys s", "CPU s", "CPU %");
    std::printf("%-16s %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %6.2f%%\n", "fast link, pty", wall,
                floor, floor > 0 ? wall / floor : 0.0, Seconds(usage.ru_utime),
                Seconds(usage.ru_stime), cpu, 100.0 * cpu / wall);
    std::printf("(%ld voluntary and %ld involuntary context switches)\n", usage.ru_nvcsw,
                usage.ru_nivcsw);
    const bool cpuOk = cpu < 0.02 * wall;
    std::printf("\nresult: %s; CPU under 2%% of wall time: %s\n",
                success ? "Programming Succesfull" : "FAILED", cpuOk ? "met" : "MISSED");
    if (!success) {
        std::fprintf(stderr, "%s", err.c_str());
    }
    return success && cpuOk ? 0 : 1;
}
