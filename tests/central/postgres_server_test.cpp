// The test server itself: a test process that dies (kill -9, where no
// clean-up of its own can run) takes its server and the server's sessions
// with it, and the folder it leaves goes at the next server's start.

#include "support/postgres_server.h"

#include <libpq-fe.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Whether `pid` is a live process. An orphan of ours that has ended is
// reaped here, so the test leaves no zombie behind.
bool Alive(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, WNOHANG);
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string number, name, state;
    if (!(stat >> number >> name >> state)) {
        return false;
    }
    return state != "Z" && state != "X";
}

TEST(PostgresServer, GoesWithATestProcessThatIsKilled)
{
    const std::string missing = TPostgresServer::Missing();
    if (!missing.empty()) {
        GTEST_SKIP() << "no PostgreSQL server: " << missing;
    }
    // The server, orphaned by the kill, becomes this process's child, so
    // that its end can be waited for and reaped.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct TUnsetReaper {
        ~TUnsetReaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } unset;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A test process with a server and an open session, killed.
        close(report[0]);
        auto* server = new TPostgresServer;  // never destroyed: the kill comes first
        std::string why;
        if (!server->Start(&why)) {
            _exit(1);
        }
        PGconn* session = PQconnectdb(server->Conninfo("postgres").c_str());
        const std::string line = std::to_string(server->Pid()) + " " +
                                 std::to_string(PQbackendPID(session)) + " " + server->Folder() +
                                 "\n";
        if (write(report[1], line.data(), line.size()) < 0) {
            _exit(1);
        }
        raise(SIGKILL);
    }
    close(report[1]);
    std::string line;
    char buffer[512];
    for (ssize_t got = 0; (got = read(report[0], buffer, sizeof buffer)) > 0;) {
        line.append(buffer, static_cast<std::size_t>(got));
    }
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child did not start its server";
    long postmaster = 0;
    long backend = 0;
    char folder[256] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%ld %ld %255s", &postmaster, &backend, folder), 3) << line;
    ASSERT_GT(backend, 0);
    // The server's immediate shutdown ends its sessions; bounded, never a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((Alive(static_cast<pid_t>(postmaster)) || Alive(static_cast<pid_t>(backend))) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(Alive(static_cast<pid_t>(postmaster))) << "the server outlived its test process";
    EXPECT_FALSE(Alive(static_cast<pid_t>(backend))) << "a session outlived its server";
    // The folder goes at the next server's start: this one's, or that of
    // another test process starting beside this one, which may come first.
    TPostgresServer::RemoveLeftovers();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
