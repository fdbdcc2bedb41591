/*
 * Starts programs with fork and execv, reads their output through pipes and collects their exit
 * status. The three functions for a bounded run each fill in a TSignalPlan and share Run, which
 * polls both pipes until they are closed or the time is up, then reaps the child. TBackgroundChild
 * instead leaves its child running and captures only standard output; Stop ends and reaps it, and
 * the destructor calls Stop when the test has not. Both ways start the child through Spawn.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

using TClock = std::chrono::steady_clock;

// Returns the child's pid, or -1 when fork fails. A program that cannot be executed still yields a
// pid and shows up later as exit status 127. argv must hold at least the program's path, which
// execv does not look up in PATH.
pid_t Spawn(const std::vector<std::string>& argv,
            const std::map<std::string, std::string>& environment, int outFd, int errFd)
{
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    // The child: only async-signal-safe work until exec, apart from setenv,
    // which is fine in a freshly forked single-threaded test process.
    for (const auto& [name, value] : environment) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    // As a shell starts a program: a closed pipe's signal at its default
    // (deadly), whatever this test process does with it.
    signal(SIGPIPE, SIG_DFL);
    // The copies made by dup2 do not inherit close-on-exec, so 1 and 2 stay open in the program
    // while the pipe ends they came from close at exec.
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    // A program that reads its input gets end of file at once instead of waiting on the test's
    // terminal.
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) {
        dup2(devNull, STDIN_FILENO);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers copied
    // from the parent, which exit would flush a second time.
    _exit(127);
}

// A child ended by a signal has no exit status and gives -1.
int StatusOf(int raw)
{
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace

namespace {

struct TSignalPlan {
    std::string errText;  // empty: no signal
    std::chrono::milliseconds delay{0};
    int signal = 0;
    // Closes the test's end of stdout (0) or stderr (1) after this many
    // bytes of it (0: at once); none: never.
    int closeStream = 0;
    std::optional<std::size_t> closeAfter;
};

// When a pipe or the fork fails, the untouched result is returned: status -1, no output and
// timedOut false.
TChildResult Run(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& environment,
                 std::chrono::seconds limit, const TSignalPlan& plan)
{
    TChildResult result;
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec: the child keeps only its own ends (as 1 and 2), so a
    // reader that the test closes is gone for the child too.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        return result;
    }
    const pid_t pid = Spawn(argv, environment, outPipe[1], errPipe[1]);
    // The parent must drop its write ends: while it held them, the pipes would never report end of
    // file and the loop would run on to the deadline.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    const auto deadline = TClock::now() + limit;
    bool signalled = plan.errText.empty();
    // The maximum stands for "errText not seen yet". Once the text appears this becomes the time
    // to send the signal, and signalled then keeps it from being sent twice.
    TClock::time_point signalAt = TClock::time_point::max();
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    if (plan.closeAfter == std::size_t{0}) {
        close(fds[plan.closeStream].fd);
        // poll skips negative descriptors, so a closed stream keeps its place in the array and the
        // indices still match sinks.
        fds[plan.closeStream].fd = -1;
        --open;
    }
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - TClock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (!signalled && TClock::now() >= signalAt) {
            kill(pid, plan.signal);
            signalled = true;
        }
        // While a signal is due the loop wakes every 5 ms to send it close to its time; otherwise
        // 100 ms is enough. The time left caps both.
        const int wait = signalled || signalAt == TClock::time_point::max() ? 100 : 5;
        if (poll(fds, 2, std::min(wait, static_cast<int>(left.count()))) < 0) {
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // Once the writer is gone a pipe may report POLLHUP without POLLIN. Output still in
            // the pipe is read first; the read that returns 0 then closes this end.
            if (fds[k].fd >= 0 && (fds[k].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[4096];
                const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
                if (got > 0) {
                    sinks[k]->append(buffer, static_cast<std::size_t>(got));
                    // The limit is checked after a whole read, so more may be kept than asked for:
                    // with closeAfter at 100 and a first read of 4096 bytes, all 4096 are in the
                    // sink.
                    if (plan.closeAfter && k == plan.closeStream &&
                        sinks[k]->size() >= *plan.closeAfter) {
                        close(fds[k].fd);
                        fds[k].fd = -1;
                        --open;
                    }
                    // The search covers all of the error output so far, not just the last buffer,
                    // so a text split over two reads is still found.
                    if (!signalled && signalAt == TClock::time_point::max() &&
                        result.err.find(plan.errText) != std::string::npos) {
                        signalAt = TClock::now() + plan.delay;
                    }
                } else {
                    close(fds[k].fd);
                    fds[k].fd = -1;
                    --open;
                }
            }
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    int raw = 0;
    rusage usage{};
    // wait4 rather than waitpid, because it also returns the resource usage of this one child,
    // from which the peak memory is taken.
    wait4(pid, &raw, 0, &usage);
    result.status = result.timedOut ? -1 : StatusOf(raw);
    result.maxRssKb = usage.ru_maxrss;
    return result;
}

}  // namespace

TChildResult RunChild(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& environment,
                      std::chrono::seconds limit)
{
    return Run(argv, environment, limit, TSignalPlan{});
}

// If errText never appears, no signal is sent and the child runs to its end or to the limit. An
// empty errText also means no signal.
TChildResult RunChildAndSignal(const std::vector<std::string>& argv,
                               const std::map<std::string, std::string>& environment,
                               const std::string& errText, std::chrono::milliseconds delay,
                               int signal, std::chrono::seconds limit)
{
    TSignalPlan plan;
    plan.errText = errText;
    plan.delay = delay;
    plan.signal = signal;
    return Run(argv, environment, limit, plan);
}

TChildResult RunChildClosing(const std::vector<std::string>& argv,
                             const std::map<std::string, std::string>& environment,
                             TChildStream stream, std::size_t after, std::chrono::seconds limit)
{
    TSignalPlan plan;
    // The number is the index into the fds and sinks of Run: 0 is standard output, 1 standard
    // error.
    plan.closeStream = stream == TChildStream::OUT ? 0 : 1;
    plan.closeAfter = after;
    return Run(argv, environment, limit, plan);
}

TBackgroundChild::TBackgroundChild(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& environment)
{
    int outPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        return;
    }
    // Nobody reads the error output of a background child, and a pipe for it could fill up and
    // block the child. Without /dev/null it goes to the test's own standard error.
    const int devNull = open("/dev/null", O_WRONLY);
    pid_ = Spawn(argv, environment, outPipe[1], devNull >= 0 ? devNull : STDERR_FILENO);
    close(outPipe[1]);
    if (devNull >= 0) {
        close(devNull);
    }
    outFd_ = outPipe[0];
}

TBackgroundChild::~TBackgroundChild()
{
    // The child is stopped before its pipe is closed, so output it writes while shutting down does
    // not meet a closed pipe.
    if (pid_ > 0) {
        Stop(std::chrono::seconds(5));
    }
    if (outFd_ >= 0) {
        close(outFd_);
    }
}

// Reads until pending_ holds a newline and leaves the text there, so a second call returns the
// same line at once. After a timeout the part already read is kept, and a later call goes on from
// it.
std::string TBackgroundChild::FirstLine(std::chrono::seconds limit)
{
    const auto deadline = TClock::now() + limit;
    while (pending_.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - TClock::now());
        if (left.count() <= 0 || outFd_ < 0) {
            return {};
        }
        pollfd fd{outFd_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which alone decides
        // when to give up.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[512];
        const ssize_t got = read(outFd_, buffer, sizeof buffer);
        if (got <= 0) {
            return {};
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
    return pending_.substr(0, pending_.find('\n'));
}

int TBackgroundChild::Stop(std::chrono::seconds limit)
{
    if (pid_ <= 0) {
        return -1;
    }
    kill(pid_, SIGTERM);
    const auto deadline = TClock::now() + limit;
    int raw = 0;
    // WNOHANG makes waitpid return 0 while the child still runs, so the deadline is checked about
    // every 10 ms.
    while (waitpid(pid_, &raw, WNOHANG) == 0) {
        if (TClock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &raw, 0);
            pid_ = -1;
            return -1;
        }
        usleep(10000);
    }
    // The pid is forgotten once the child is reaped, as the system may give it to another process.
    // A second Stop then returns -1, and the destructor sends no signal.
    pid_ = -1;
    return StatusOf(raw);
}
