#pragma once
// One worker process per device for korvat-flash --all and station: the
// core keeps one device link and one image table per process, so each
// device gets its own korvat-flash, and a crash, hang or fault stays with
// its device.
//
// The worker is this program run again with the device's --port or
// --serial, --json and --worker-events: on its standard output it sends
// JSON Lines, {"event": "phase", ...} and {"event": "progress", ...} while
// it runs (cli/terminal_display.h), then its --json report
// (cli/json_report.h) as the last line. It runs with -q, so its standard
// error holds only what explains a failure; its first lines are kept.
//
// POSIX only (station_worker_posix.cpp).

#include <sys/types.h>

#include <string>
#include <vector>

class TStationWorker {
public:
    TStationWorker() = default;
    ~TStationWorker();  // a worker still running is killed and reaped
    TStationWorker(const TStationWorker&) = delete;
    TStationWorker& operator=(const TStationWorker&) = delete;

    // Starts `argv` (argv[0] is the program's path) with its output on a
    // pipe. Returns false and says why in *why.
    bool Start(const std::vector<std::string>& argv, std::string* why);

    // The pipe's reading end, for poll(); -1 once it has ended.
    int OutputFd() const { return outFd_; }
    // Reads what is waiting (never blocks) and appends each complete line
    // to *lines; the pipe's end is noted (OutputFd() becomes -1).
    void ReadLines(std::vector<std::string>* lines);

    // The first lines the worker wrote on its standard error (at most
    // ERROR_LINES_KEPT), as far as they have been read.
    const std::vector<std::string>& ErrorLines() const { return errorLines_; }
    static constexpr std::size_t ERROR_LINES_KEPT = 8;

    // Whether the process has ended (reaped here); never blocks.
    bool Ended();
    // After Ended(): the exit status, or -1 when a signal ended it.
    int ExitStatus() const { return exitStatus_; }
    // After Ended(): the signal that ended it, 0 for a normal exit.
    int TermSignal() const { return termSignal_; }

    // Sends `signal` while the process runs.
    void Signal(int signal);

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string pending_;
    std::string errPending_;
    std::vector<std::string> errorLines_;
    bool ended_ = false;
    int exitStatus_ = -1;
    int termSignal_ = 0;
};
