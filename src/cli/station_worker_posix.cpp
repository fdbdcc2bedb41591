/*
 * Runs one child process with its standard output and error on two pipes and collects both without
 * blocking. Start spawns the child and keeps the reading ends; the owner then calls ReadLines as
 * data arrives and Ended to learn whether the process is gone. The two are independent: output can
 * remain in the pipes after the process has ended, and ReadLines still delivers it. Once Ended has
 * reaped the child, its pid is no longer used.
 */
#include "cli/station_worker.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

TStationWorker::~TStationWorker()
{
    // A reaped pid may belong to another process, hence the check of ended_. The blocking waitpid
    // is short after SIGKILL and leaves no zombie behind.
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (outFd_ >= 0) {
        close(outFd_);
    }
    if (errFd_ >= 0) {
        close(errFd_);
    }
}

namespace {

// Reads what is waiting on `fd` (never blocks) onto *pending; closes it at
// its end and sets it to -1.
void ReadWaiting(int* fd, std::string* pending)
{
    while (*fd >= 0) {
        char buffer[4096];
        const ssize_t got = read(*fd, buffer, sizeof buffer);
        if (got > 0) {
            pending->append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // EAGAIN means that nothing is waiting now. An interrupted read also ends this turn; the
        // next call goes on from there. The end of the pipe and other errors close the descriptor
        // below.
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            break;
        }
        close(*fd);
        *fd = -1;
    }
}

// Moves each complete line of *pending to *lines (all of it once `ended`).
void TakeLines(std::string* pending, bool ended, std::vector<std::string>* lines)
{
    std::size_t start = 0;
    for (std::size_t end; (end = pending->find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines->push_back(pending->substr(start, end - start));
    }
    // An unfinished line stays for the next read: "ab\ncd" yields "ab" and keeps "cd".
    pending->erase(0, start);
    if (ended && !pending->empty()) {
        lines->push_back(*pending);
        pending->clear();
    }
}

}  // namespace

bool TStationWorker::Start(const std::vector<std::string>& argv, std::string* why)
{
    int out[2];
    int err[2];
    // Close-on-exec keeps these descriptors out of the workers, including ones started later. The
    // copies that dup2 makes on the standard descriptors do not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0) {
        *why = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        *why = std::string("no pipe: ") + std::strerror(errno);
        close(out[0]);
        close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The worker's signals are its own: a station's handlers are not
    // inherited (posix_spawn resets caught signals), and none is blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    // posix_spawn wants non-const char pointers, so they point into a copy, which must stay
    // unchanged until the call. `argv` must not be empty.
    std::vector<std::string> copy = argv;
    std::vector<char*> pointers;
    for (std::string& each : copy) {
        pointers.push_back(each.data());
    }
    pointers.push_back(nullptr);
    const int started =
        posix_spawn(&pid_, copy[0].c_str(), &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent gives up the writing ends; while it held them, reading would never see the end of
    // the pipe.
    close(out[1]);
    close(err[1]);
    if (started != 0) {
        close(out[0]);
        close(err[0]);
        pid_ = -1;
        *why = copy[0] + ": " + std::strerror(started);
        return false;
    }
    outFd_ = out[0];
    errFd_ = err[0];
    // Only the reading ends become non-blocking; the worker's own writes still block as usual.
    fcntl(outFd_, F_SETFL, fcntl(outFd_, F_GETFL) | O_NONBLOCK);
    fcntl(errFd_, F_SETFL, fcntl(errFd_, F_GETFL) | O_NONBLOCK);
    return true;
}

void TStationWorker::ReadLines(std::vector<std::string>* lines)
{
    ReadWaiting(&outFd_, &pending_);
    TakeLines(&pending_, outFd_ < 0, lines);
    std::vector<std::string> errors;
    // Read at every call, even once enough lines are kept, so that a talkative worker does not
    // stall on a full pipe.
    ReadWaiting(&errFd_, &errPending_);
    TakeLines(&errPending_, errFd_ < 0, &errors);
    for (const std::string& line : errors) {
        if (errorLines_.size() < ERROR_LINES_KEPT && !line.empty()) {
            errorLines_.push_back(line);
        }
    }
}

bool TStationWorker::Ended()
{
    // A worker that never started also counts as ended.
    if (ended_ || pid_ <= 0) {
        return true;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) {
        return false;
    }
    ended_ = true;
    if (WIFEXITED(status)) {
        exitStatus_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        termSignal_ = WTERMSIG(status);
    }
    return true;
}

void TStationWorker::Signal(int signal)
{
    if (pid_ > 0 && !ended_) {
        kill(pid_, signal);
    }
}
