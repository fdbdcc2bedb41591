#pragma once
// How the supervisor starts and watches its workers, so that a test can
// script them: a launcher starts a worker for a command line and waits for
// output; each worker is read, asked to stop and killed through its own
// object. The processes behind it are station/worker_process.h's.

#include "platform/problem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TWorkerHandle {
public:
    virtual ~TWorkerHandle() = default;  // a worker still running is killed and reaped

    // Whether its standard output is still open (its end not yet read).
    virtual bool OutputOpen() const = 0;
    // Appends each complete line that is waiting to *lines (never blocks);
    // the output's end is noted (OutputOpen() becomes false).
    virtual void ReadLines(std::vector<std::string>* lines) = 0;
    // The first lines it wrote on its standard error, as far as read.
    virtual const std::vector<std::string>& ErrorLines() const = 0;

    // Whether it has ended (reaped); never blocks.
    virtual bool Ended() = 0;
    // After Ended(): its exit status, or -1 when a signal ended it; and
    // the signal, 0 for a normal exit (always 0 on Windows).
    virtual int ExitStatus() const = 0;
    virtual int TermSignal() const = 0;

    // Asks it to stop at its next safe stop; ends it at once (a hung one).
    virtual void RequestStop() = 0;
    virtual void Kill() = 0;
};

class TWorkerLauncher {
public:
    virtual ~TWorkerLauncher() = default;
    // Starts `argv` (argv[0] the program). The worker, or the problem that
    // kept it from starting.
    virtual TResult<std::unique_ptr<TWorkerHandle>> Start(
        const std::vector<std::string>& argv) = 0;
    // Waits until one of `running` (all of this launcher's) has output or
    // the end of it waiting, or `micros` have passed; with none, just waits.
    virtual void WaitForOutput(const std::vector<TWorkerHandle*>& running,
                               std::uint64_t micros) = 0;
};
