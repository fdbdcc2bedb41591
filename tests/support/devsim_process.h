#pragma once
// Runs korvat-devsim as a child process for a test and stops it again.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

class TDevsimProcess {
public:
    // Starts korvat-devsim with `arguments` and reads the port's path from
    // its first line, waiting at most 10 s for it.
    explicit TDevsimProcess(const std::vector<std::string>& arguments)
    {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> all = {KORVAT_DEVSIM_PATH};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, KORVAT_DEVSIM_PATH, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        pollfd p{out[0], POLLIN, 0};
        char c = 0;
        while (pid_ > 0 && poll(&p, 1, 10'000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') {
            path_ += c;
        }
        close(out[0]);
    }
    ~TDevsimProcess() { Stop(); }
    TDevsimProcess(const TDevsimProcess&) = delete;
    TDevsimProcess& operator=(const TDevsimProcess&) = delete;

    const std::string& Path() const { return path_; }
    // Sends SIGTERM and waits for the exit; returns the exit status, or -1
    // when it did not end normally within 10 s (it is then killed).
    int Stop()
    {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10'000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
    }

private:
    pid_t pid_ = -1;
    std::string path_;
};
