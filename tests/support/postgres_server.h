#pragma once
// A real PostgreSQL server for the tests of the central record: Debian's
// postgresql-15 (initdb, postgres; KORVAT_POSTGRES_BIN names another
// folder of them), in a temporary folder of its own, listening on a Unix
// socket in that folder only (no TCP port). Missing programs skip the tests.
//
// - As root (CI), initdb and postgres run as nobody:nogroup (PostgreSQL
//   refuses to run as root): the forked child drops its groups, group and
//   user before it runs them, the way `setpriv --reuid=nobody --regid=nogroup
//   --clear-groups` would, and the folder is given to nobody. No user is
//   created, so the machine stays as it was.
// - The server goes however the test ends: Stop() and the destructor shut it
//   down and remove the folder; a test process that dies (a crash, kill -9)
//   takes the server with it, since postgres runs as its child with a
//   parent-death signal (SIGQUIT, PostgreSQL's immediate shutdown); the
//   folder such a process leaves is removed by the next server's start
//   (RemoveLeftovers), which first resumes a server left frozen, so that it
//   can take that signal and go.
// - One server per test executable (TPostgresEnvironment), a fresh database
//   per test (TFreshDatabaseTest), so tests stay independent when shuffled.
// - Logins: the superuser `postgres` by trust; members of the role
//   PASSWORD_LOGIN_ROLE by scram-sha-256, for the tests of a wrong password.
// - TCP on request (TPostgresListen): 127.0.0.1 only, on a free port that
//   stays the server's across Stop() and Start(); with a certificate and key
//   given, TCP takes TLS logins only. The same logins as on the socket.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// Roles made members of this role must log in with their password.
inline constexpr const char* PASSWORD_LOGIN_ROLE = "korvat_password_login";

// How the server listens beside its Unix socket.
struct TPostgresListen {
    bool tcp = false;         // also on 127.0.0.1, port TcpPort()
    std::string certificate;  // PEM files: with both, TCP takes TLS only
    std::string key;
};

class TPostgresServer {
public:
    explicit TPostgresServer(TPostgresListen listen = {}) : listen_(std::move(listen)) {}
    ~TPostgresServer();  // Stop(), then the folder goes
    TPostgresServer(const TPostgresServer&) = delete;
    TPostgresServer& operator=(const TPostgresServer&) = delete;

    // Empty when the server's programs are installed, else why not (for a
    // test's skip line).
    static std::string Missing();

    // Makes the cluster (first call only) and starts the server; waits at
    // most 30 s for it to take connections. False, with why, otherwise.
    bool Start(std::string* why);
    // Fast shutdown; waits at most 30 s, then kills it. The cluster stays
    // for the next Start().
    void Stop();
    bool Running() const { return pid_ > 0; }
    // A server setting ("max_connections=120") for the next Start(), after
    // the tests' own, so that it wins over them.
    void AddSetting(const std::string& setting) { settings_.push_back(setting); }
    // Freezes the server as a hung one is: SIGSTOP to the postmaster and
    // every process of it. The kernel still takes connections and data;
    // nothing answers. Thaw() (SIGCONT) resumes them; Stop() and the
    // destructor thaw first, so no test leaves a stopped server behind.
    void Freeze();
    void Thaw();
    bool Frozen() const { return frozen_; }
    pid_t Pid() const { return pid_; }
    const std::string& Folder() const { return folder_; }

    // Removes the folders of servers whose test process is gone (killed
    // before its clean-up could run). Called by Start().
    static void RemoveLeftovers();

    // A libpq connection string for `database` as `user` on the socket.
    std::string Conninfo(const std::string& database, const std::string& user = "postgres") const;
    // The TCP port (0 without TPostgresListen::tcp), and a connection
    // string for it: `host` is the name given (a certificate is checked
    // against it), the address is always 127.0.0.1.
    int TcpPort() const { return tcpPort_; }
    std::string TcpConninfo(const std::string& database, const std::string& user = "postgres",
                            const std::string& host = "127.0.0.1") const;
    // Runs `sql` as the superuser in `database`; false (with the server's
    // message in *why) when it fails.
    bool Execute(const std::string& database, const std::string& sql, std::string* why) const;
    // The server's own log so far (for a failure message).
    std::string Log() const;

private:
    bool Initialise(std::string* why);

    TPostgresListen listen_;
    int tcpPort_ = 0;
    std::string folder_;  // the temporary folder: data/, the socket, server.log
    pid_t pid_ = -1;
    bool frozen_ = false;
    std::vector<std::string> settings_;
};

// The one server of a test executable, started before the first test and
// stopped after the last. Register it in main or with
// ::testing::AddGlobalTestEnvironment; Shared() is null when it could not
// start (SkipReason() says why).
class TPostgresEnvironment : public ::testing::Environment {
public:
    // The files `listen` names need only exist when SetUp() runs (an
    // environment registered before this one may make them).
    explicit TPostgresEnvironment(TPostgresListen listen = {}) : listen_(std::move(listen)) {}
    void SetUp() override;
    void TearDown() override;

    static TPostgresServer* Shared();
    static const std::string& SkipReason();

private:
    TPostgresListen listen_;
};

// A test with a database of its own on the shared server, dropped after it.
// Skips, with the reason on its line, when there is no server.
class TFreshDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TPostgresServer& Server() { return *TPostgresEnvironment::Shared(); }
    // The test's database as the superuser.
    std::string Conninfo() const;
    // Runs `sql` in the test's database as the superuser; fails the test
    // when it fails.
    void Sql(const std::string& sql);

    std::string database_;
};
