#pragma once
// Runs a program as a child process for the end-to-end tests: its standard
// output and error are captured, and it is killed when it outlives its time
// bound, so no test can hang on it.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct TChildResult {
    int status = -1;        // exit status; -1 when killed or not started
    bool timedOut = false;
    std::string out;
    std::string err;
    long maxRssKb = 0;  // the child's peak memory (RunChild)
};

// Runs `argv` (argv[0] is the program's path) with `environment` added to
// this process's environment, for at most `limit`.
TChildResult RunChild(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& environment,
                      std::chrono::seconds limit);

// As RunChild, and sends `signal` to the child once its standard error has
// shown `errText` (and `delay` more has passed): an interrupted run.
TChildResult RunChildAndSignal(const std::vector<std::string>& argv,
                               const std::map<std::string, std::string>& environment,
                               const std::string& errText, std::chrono::milliseconds delay,
                               int signal, std::chrono::seconds limit);

// As RunChild, with a reader that goes away: the test closes its end of the
// child's standard output or error once it has read `after` bytes of it (0:
// at once), as a closed pipe or a dead log collector would.
enum class TChildStream { OUT, ERR };
TChildResult RunChildClosing(const std::vector<std::string>& argv,
                             const std::map<std::string, std::string>& environment,
                             TChildStream stream, std::size_t after, std::chrono::seconds limit);

// A child that keeps running while the test talks to it: korvat-devsim.
class TBackgroundChild {
public:
    TBackgroundChild(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& environment);
    ~TBackgroundChild();  // SIGTERM, then SIGKILL after a grace period
    TBackgroundChild(const TBackgroundChild&) = delete;
    TBackgroundChild& operator=(const TBackgroundChild&) = delete;

    // The first line of its standard output, waiting at most `limit`; empty
    // when none came.
    std::string FirstLine(std::chrono::seconds limit);
    // Sends SIGTERM and waits (at most `limit`) for it to end; its status.
    int Stop(std::chrono::seconds limit);

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string pending_;
};
