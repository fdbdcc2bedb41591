#pragma once
// A program run in the background with its standard output and error in
// files, for tests that watch a long-running command (a station) and stop
// or kill it midway. The child is killed and reaped if the test ends first.

#include "support/file_text.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class TFileOutputChild {
public:
    // Starts `argv` with `environment` added to this process's environment
    // (an empty value removes the variable); `outPath` and `errPath` are
    // created anew and removed again at the end.
    TFileOutputChild(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& environment,
                     const std::string& outPath, const std::string& errPath)
        : out_(outPath), err_(errPath)
    {
        std::map<std::string, std::string> all;
        for (char** each = environ; *each != nullptr; ++each) {
            const std::string entry = *each;
            const std::size_t equals = entry.find('=');
            all[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
        }
        for (const auto& [name, value] : environment) {
            if (value.empty()) {
                all.erase(name);
            } else {
                all[name] = value;
            }
        }
        std::vector<std::string> entries;
        for (const auto& [name, value] : all) {
            entries.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        for (std::string& entry : entries) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> copy = argv;
        std::vector<char*> args;
        for (std::string& each : copy) {
            args.push_back(each.data());
        }
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (posix_spawn(&pid_, copy[0].c_str(), &actions, nullptr, args.data(), envp.data()) !=
            0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TFileOutputChild()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::remove(out_.c_str());
        std::remove(err_.c_str());
    }
    TFileOutputChild(const TFileOutputChild&) = delete;
    TFileOutputChild& operator=(const TFileOutputChild&) = delete;

    std::string Out() const { return FileText(out_); }
    std::string Err() const { return FileText(err_); }
    // Waits (at most `limit`) until standard output (or error, `inErr`)
    // holds `text` `count` times.
    bool WaitFor(const std::string& text, int count, std::chrono::seconds limit,
                 bool inErr = false) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const std::string all = inErr ? Err() : Out();
            int found = 0;
            for (std::size_t at = all.find(text); at != std::string::npos;
                 at = all.find(text, at + 1)) {
                ++found;
            }
            if (found >= count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void Signal(int signal) const
    {
        if (pid_ > 0) {
            kill(pid_, signal);
        }
    }
    // Waits for the end: the exit status, 128+N after signal N, -1 when it
    // did not end within `limit`.
    int Wait(std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    std::string out_;
    std::string err_;
};
