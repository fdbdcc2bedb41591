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
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (outFd_ >= 0) {
        close(outFd_);
    }
}

bool TStationWorker::Start(const std::vector<std::string>& argv, std::string* why)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        *why = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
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
        posix_spawn(&pid_, copy[0].c_str(), &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    if (started != 0) {
        close(out[0]);
        pid_ = -1;
        *why = copy[0] + ": " + std::strerror(started);
        return false;
    }
    outFd_ = out[0];
    fcntl(outFd_, F_SETFL, fcntl(outFd_, F_GETFL) | O_NONBLOCK);
    return true;
}

void TStationWorker::ReadLines(std::vector<std::string>* lines)
{
    while (outFd_ >= 0) {
        char buffer[4096];
        const ssize_t got = read(outFd_, buffer, sizeof buffer);
        if (got > 0) {
            pending_.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            break;
        }
        close(outFd_);
        outFd_ = -1;
    }
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines->push_back(pending_.substr(start, end - start));
    }
    pending_.erase(0, start);
    if (outFd_ < 0 && !pending_.empty()) {
        lines->push_back(pending_);
        pending_.clear();
    }
}

bool TStationWorker::Ended()
{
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
