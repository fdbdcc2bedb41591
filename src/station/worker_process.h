#pragma once
// One worker process per device for korvat-flash --all and station: the
// core keeps one device link and one image table per process, so each
// device gets its own korvat-flash, and a crash, hang or fault stays with
// its device.
//
// The worker is this program run again with the device's --port or
// --serial, --json and --worker-events: on its standard output it sends
// JSON Lines, {"event": "phase", ...} and {"event": "progress", ...} (with
// the address of the request last sent, where it has one) while it runs
// (station/worker_protocol.h), then its --json report as the last line. It
// runs with -q, so its standard error holds only what explains a failure;
// its first lines are kept.
//
// One file per platform: worker_process_posix.cpp (posix_spawn, pipes,
// poll, signals) and worker_process_win32.cpp (CreateProcessW, pipes read
// by a thread each, TerminateProcess). What both share is in
// worker_process.cpp. TProcessLauncher puts them behind the supervisor's
// launcher (station/worker_launcher.h).
//
// Asking a worker to stop at its next safe stop (RequestStop): on POSIX
// SIGTERM; on Windows the station closes the worker's standard input, a
// pipe, which a worker with --worker-events watches (WatchStationForStop in
// the worker). On both, a station that dies closes that pipe, so its
// workers stop safely as well, and none goes on unwatched.

#include "station/worker_launcher.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class TStationWorker final : public TWorkerHandle {
public:
    TStationWorker();
    ~TStationWorker() override;  // a worker still running is killed and reaped
    TStationWorker(const TStationWorker&) = delete;
    TStationWorker& operator=(const TStationWorker&) = delete;

    // Starts `argv` (argv[0] is the program's path) with its output on a
    // pipe. Returns false and says why in *why.
    bool Start(const std::vector<std::string>& argv, std::string* why);

    // Whether its standard output is still open (its end not yet read).
    bool OutputOpen() const override;
    // Reads what is waiting (never blocks) and appends each complete line
    // to *lines; the output's end is noted (OutputOpen() becomes false).
    void ReadLines(std::vector<std::string>* lines) override;

    // The first lines the worker wrote on its standard error (at most
    // ERROR_LINES_KEPT), as far as they have been read.
    const std::vector<std::string>& ErrorLines() const override { return errorLines_; }
    static constexpr std::size_t ERROR_LINES_KEPT = 8;

    // Whether the process has ended (reaped here); never blocks.
    bool Ended() override;
    // After Ended(): the exit status, or -1 when a signal ended it.
    int ExitStatus() const override { return exitStatus_; }
    // After Ended(): the signal that ended it, 0 for a normal exit (always
    // 0 on Windows, which has no signals: a killed worker has an exit code).
    int TermSignal() const override { return termSignal_; }

    // Asks a running worker to stop at its next safe stop.
    void RequestStop() override;
    // Ends a running worker at once (a hung one).
    void Kill() override;

    struct TPlatform;  // the process and its pipes, per platform

private:
    friend void WaitForWorkerOutput(const std::vector<TStationWorker*>& workers, int ms);
    void KeepErrorLines(std::vector<std::string>&& lines);

    std::unique_ptr<TPlatform> platform_;
    std::string pending_;
    std::string errPending_;
    std::vector<std::string> errorLines_;
    bool ended_ = false;
    int exitStatus_ = -1;
    int termSignal_ = 0;
};

// Workers as processes: this program run again, one per device.
class TProcessLauncher final : public TWorkerLauncher {
public:
    TResult<std::unique_ptr<TWorkerHandle>> Start(const std::vector<std::string>& argv) override;
    void WaitForOutput(const std::vector<TWorkerHandle*>& running, std::uint64_t micros) override;
};

// Waits until one of `workers` has output (or the end of its output)
// waiting, or `ms` milliseconds have passed; with none, just waits.
void WaitForWorkerOutput(const std::vector<TStationWorker*>& workers, int ms);

// Moves each complete line of *pending to *lines (all of it once `ended`).
void TakeLines(std::string* pending, bool ended, std::vector<std::string>* lines);

// One command line from `argv` that CommandLineToArgvW (and the C runtime's
// start-up) splits back into exactly `argv`: each argument that needs it in
// double quotes, backslashes before a quote (or the closing quote) doubled.
std::string WindowsCommandLine(const std::vector<std::string>& argv);
