// The station's workers on POSIX (station/worker_process.h): posix_spawn, a
// pipe for each output and one for the input, poll(), SIGTERM and SIGKILL.

#include "station/worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

// Runs each worker as a child process whose standard output and error come back through two pipes.
// Start() makes the pipes and spawns the child, ReadLines() drains them and cuts the text into
// lines, and Ended() reaps the child. They share the pid, the descriptors, where -1 means closed,
// and ended_, which means the pid is reaped and must not be signalled. The output's end and the
// process's end are noted separately, so text left in a pipe can still be read after Ended()
// returns true.
extern char** environ;

struct TStationWorker::TPlatform {
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    // The write end of the worker's standard input. Nothing is written: it
    // closes when the station ends, however it ends, and the worker takes
    // that end of its input as a stop request.
    int stopFd = -1;
};

TStationWorker::TStationWorker() : platform_(std::make_unique<TPlatform>()) {}

TStationWorker::~TStationWorker()
{
    TPlatform& p = *platform_;
    if (p.pid > 0 && !ended_) {
        kill(p.pid, SIGKILL);
        int status = 0;
        waitpid(p.pid, &status, 0);
    }
    if (p.outFd >= 0) {
        close(p.outFd);
    }
    if (p.errFd >= 0) {
        close(p.errFd);
    }
    if (p.stopFd >= 0) {
        close(p.stopFd);
    }
}

namespace {

// Reads what is waiting on `fd` (never blocks) onto *pending; closes it at
// its end and sets it to -1.
void ReadWaiting(int* fd, std::string* pending)
{
    while (*fd >= 0) {
        char buffer[4096];
        // The descriptor is non-blocking, so an empty pipe gives EAGAIN and leaves it open, while
        // 0 means every write end is closed and falls through to the close.
        const ssize_t got = read(*fd, buffer, sizeof buffer);
        if (got > 0) {
            pending->append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            break;
        }
        close(*fd);
        *fd = -1;
    }
}

// Makes each pipe; on a failure closes those made and says why. Every end is
// close-on-exec: a worker started later must not hold another's input open
// (its station's end would then never close).
bool MakePipes(std::initializer_list<int (*)[2]> pipes, std::string* why)
{
    std::vector<int> made;
    for (int(*each)[2] : pipes) {
        if (pipe2(*each, O_CLOEXEC) != 0) {
            *why = std::string("no pipe: ") + std::strerror(errno);
            for (const int fd : made) {
                close(fd);
            }
            return false;
        }
        made.insert(made.end(), {(*each)[0], (*each)[1]});
    }
    return true;
}

}  // namespace

bool TStationWorker::Start(const std::vector<std::string>& argv, std::string* why)
{
    TPlatform& p = *platform_;
    int out[2];
    int err[2];
    int in[2];
    if (!MakePipes({&out, &err, &in}, why)) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    // The worker's signals are its own: a station's handlers are not
    // inherited (posix_spawn resets caught signals), and none is blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> copy = argv;
    std::vector<char*> pointers;
    for (std::string& each : copy) {
        pointers.push_back(each.data());
    }
    pointers.push_back(nullptr);
    const int started =
        posix_spawn(&p.pid, copy[0].c_str(), &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    close(err[1]);
    close(in[0]);
    if (started != 0) {
        close(out[0]);
        close(err[0]);
        close(in[1]);
        p.pid = -1;
        *why = copy[0] + ": " + std::strerror(started);
        return false;
    }
    p.outFd = out[0];
    p.errFd = err[0];
    p.stopFd = in[1];
    fcntl(p.outFd, F_SETFL, fcntl(p.outFd, F_GETFL) | O_NONBLOCK);
    fcntl(p.errFd, F_SETFL, fcntl(p.errFd, F_GETFL) | O_NONBLOCK);
    return true;
}

bool TStationWorker::OutputOpen() const
{
    return platform_->outFd >= 0;
}

void TStationWorker::ReadLines(std::vector<std::string>* lines)
{
    TPlatform& p = *platform_;
    ReadWaiting(&p.outFd, &pending_);
    // Reading comes first because it may close the descriptor, which releases an unfinished last
    // line: "a\nb" yields "a" now and "b" only at the end.
    TakeLines(&pending_, p.outFd < 0, lines);
    std::vector<std::string> errors;
    ReadWaiting(&p.errFd, &errPending_);
    TakeLines(&errPending_, p.errFd < 0, &errors);
    KeepErrorLines(std::move(errors));
}

bool TStationWorker::Ended()
{
    const pid_t pid = platform_->pid;
    // A worker that never started counts as ended, and a reaped one is not waited for again.
    if (ended_ || pid <= 0) {
        return true;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) {
        return false;
    }
    ended_ = true;
    // After a SIGKILL exitStatus_ keeps its initial -1 and termSignal_ becomes 9.
    if (WIFEXITED(status)) {
        exitStatus_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        termSignal_ = WTERMSIG(status);
    }
    return true;
}

// The worker's interruption handler takes SIGTERM as a user's stop.
void TStationWorker::RequestStop()
{
    if (platform_->pid > 0 && !ended_) {
        kill(platform_->pid, SIGTERM);
    }
}

void TStationWorker::Kill()
{
    if (platform_->pid > 0 && !ended_) {
        kill(platform_->pid, SIGKILL);
    }
}

void WaitForWorkerOutput(const std::vector<TStationWorker*>& workers, int ms)
{
    std::vector<pollfd> fds;
    for (const TStationWorker* worker : workers) {
        if (worker->platform_->outFd >= 0) {
            fds.push_back(pollfd{worker->platform_->outFd, POLLIN, 0});
        }
    }
    // Workers whose output has closed are left out, since a closed descriptor can't wake poll();
    // with none left this is a plain sleep.
    if (fds.empty()) {
        usleep(static_cast<useconds_t>(ms) * 1000);
    } else {
        poll(fds.data(), fds.size(), ms);
    }
}
