#pragma once
// What the real-time benchmarks share: starting korvat-devsim and
// korvat-flash as child processes with their output on pipes, reading
// those pipes, and a process's CPU from /proc.

#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// Starts args[0] (a path) with `args`; standard output to `outFd` and
// standard error to `errFd` where they are not -1. Returns the child's pid,
// or -1 when it could not be started.
inline pid_t Spawn(const std::vector<std::string>& args, int outFd, int errFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    }
    if (errFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// One line from `fd`, without its line end; blocks until it is complete or
// the pipe ends.
inline std::string ReadLine(int fd)
{
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

// Everything `fd` delivers until it ends.
inline std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// CPU seconds of process `pid` (utime + stime; with its waited-for
// children's when `children`), from /proc/PID/stat; 0 when it is gone.
inline double ProcessCpu(pid_t pid, bool children = false, pid_t* parent = nullptr)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0.0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values;  // from field 3 (state) on
    for (std::string field; values.size() < 15 && fields >> field;) {
        values.push_back(field);
    }
    if (values.size() < 15) {
        return 0.0;
    }
    if (parent != nullptr) {
        *parent = static_cast<pid_t>(std::atol(values[1].c_str()));
    }
    double ticks = std::atof(values[11].c_str()) + std::atof(values[12].c_str());
    if (children) {
        ticks += std::atof(values[13].c_str()) + std::atof(values[14].c_str());
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace bench
