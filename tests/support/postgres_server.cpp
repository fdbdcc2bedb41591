#include "support/postgres_server.h"

#include "support/file_text.h"

#include <libpq-fe.h>

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Debian's PostgreSQL 15, or the programs' folder KORVAT_POSTGRES_BIN names.
std::string Bin()
{
    const char* chosen = std::getenv("KORVAT_POSTGRES_BIN");
    return chosen != nullptr && *chosen != '\0' ? chosen : "/usr/lib/postgresql/15/bin";
}
// The socket's number; the socket lies in the server's own folder, so
// servers of executables run side by side never meet.
const char* const PORT = "5432";
const char* const FOLDER_BASE = "/tmp";
const char* const FOLDER_STEM = "korvat-pg-";
// The test process's number, for RemoveLeftovers.
const char* const OWNER_FILE = "owner.pid";
constexpr auto START_LIMIT = std::chrono::seconds(30);
constexpr auto STOP_LIMIT = std::chrono::seconds(30);
constexpr auto POLL = std::chrono::milliseconds(20);

// Where the programs run as root: PostgreSQL refuses root.
struct TRunAs {
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

TRunAs Unprivileged()
{
    TRunAs as;
    if (geteuid() == 0) {
        if (const passwd* nobody = getpwnam("nobody")) {
            as = {true, nobody->pw_uid, nobody->pw_gid};
        }
    }
    return as;
}

// Forks `argv` with its output to `log`, as `as`; with `tied`, the child
// gets SIGQUIT when this process dies. Returns its pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log, const TRunAs& as,
            bool tied)
{
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    // The child: only async-signal-safe calls up to exec.
    if (as.drop && (setgroups(0, nullptr) != 0 || setgid(as.gid) != 0 || setuid(as.uid) != 0)) {
        _exit(126);
    }
    // Set after the change of user, which clears it; a parent already gone
    // would never send it.
    if (tied && (prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || getppid() != parent)) {
        _exit(126);
    }
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int none = open("/dev/null", O_RDONLY);
    if (out < 0 || none < 0 || dup2(none, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
        _exit(126);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// Waits at most `limit` for `pid`; kills it after that. Its exit status, or
// -1 when it did not exit by itself.
int Reap(pid_t pid, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(POLL);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // "pid (comm) state ppid ...": the name may hold anything but the last ')'.
        const std::string stat = FileText(entry.path().string() + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) {
            children.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return children;
}

// `signal` to the postmaster `pid`, then to each of its processes: a
// stopped postmaster forks no new one in between.
void SignalServer(pid_t pid, int signal)
{
    kill(pid, signal);
    for (const pid_t child : ChildrenOf(pid)) {
        kill(child, signal);
    }
}

std::string Quoted(const std::string& value)
{
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "'";
}

// A TCP port on 127.0.0.1 that nothing listens on now (the kernel's
// choice), or 0.
int FreeTcpPort()
{
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    if (probe < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(probe);
    return port;
}

// Copies `from` to `to`, readable by the server's user only (PostgreSQL
// refuses a key others may read).
bool CopyPrivately(const std::string& from, const std::string& to, const TRunAs& as)
{
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                               error);
    return !error && chmod(to.c_str(), 0600) == 0 &&
           (!as.drop || chown(to.c_str(), as.uid, as.gid) == 0);
}

TPostgresServer* shared = nullptr;
std::string skipReason;

}  // namespace

TPostgresServer::~TPostgresServer()
{
    Stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::string TPostgresServer::Missing()
{
    for (const char* program : {"initdb", "postgres"}) {
        const std::string path = Bin() + "/" + program;
        if (access(path.c_str(), X_OK) != 0) {
            return path + " is missing: PostgreSQL 15's server is not installed (scripts/setup "
                          "test installs postgresql-15; KORVAT_POSTGRES_BIN names another "
                          "folder)";
        }
    }
    if (geteuid() == 0 && !Unprivileged().drop) {
        return "running as root with no user nobody to run PostgreSQL as";
    }
    return "";
}

void TPostgresServer::RemoveLeftovers()
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(FOLDER_BASE, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(FOLDER_STEM, 0) != 0) {
            continue;
        }
        // A folder without its owner's number is being made right now.
        long owner = 0;
        std::ifstream(entry.path() / OWNER_FILE) >> owner;
        if (owner > 0 && kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH) {
            // Other test processes starting their servers may be removing
            // it at the same time; a removal that meets an entry already
            // gone stops early, so it goes on until nothing is left.
            // A server its test left frozen takes its parent-death signal
            // only once it runs again.
            long postmaster = 0;
            std::ifstream(entry.path() / "data" / "postmaster.pid") >> postmaster;
            if (postmaster > 0) {
                SignalServer(static_cast<pid_t>(postmaster), SIGCONT);
            }
            std::error_code ignored;
            for (int pass = 0; pass < 100 && std::filesystem::exists(entry.path(), ignored);
                 ++pass) {
                std::filesystem::remove_all(entry.path(), ignored);
            }
        }
    }
}

bool TPostgresServer::Initialise(std::string* why)
{
    RemoveLeftovers();
    // A short path: a Unix socket's name is limited to about 100 bytes.
    std::string pattern = std::string(FOLDER_BASE) + "/" + FOLDER_STEM + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        *why = "no temporary folder for the server";
        return false;
    }
    folder_ = pattern;
    std::ofstream(folder_ + "/" + OWNER_FILE) << getpid() << "\n";
    const TRunAs as = Unprivileged();
    if (as.drop && chown(folder_.c_str(), as.uid, as.gid) != 0) {
        *why = "the server's folder cannot be given to nobody";
        return false;
    }
    // No sync: a test cluster need not survive a power cut, and it saves a
    // second on every executable.
    const pid_t pid = Spawn({Bin() + "/initdb", "-D", folder_ + "/data", "-U",
                             "postgres", "-A", "trust", "-E", "UTF8", "--locale=C", "--no-sync"},
                            folder_ + "/server.log", as, true);
    if (pid < 0 || Reap(pid, START_LIMIT) != 0) {
        *why = "initdb failed:\n" + Log();
        return false;
    }
    // Password logins for the roles that test them, trust for the rest; the
    // socket's folder is nobody's own, so no other user reaches it.
    std::ofstream hba(folder_ + "/data/pg_hba.conf", std::ios::trunc);
    hba << "local all +" << PASSWORD_LOGIN_ROLE << " scram-sha-256\n"
        << "local all all trust\n";
    if (listen_.tcp) {
        const bool tls = !listen_.certificate.empty() && !listen_.key.empty();
        const char* const kind = tls ? "hostssl" : "host";
        hba << kind << " all +" << PASSWORD_LOGIN_ROLE << " 127.0.0.1/32 scram-sha-256\n"
            << kind << " all all 127.0.0.1/32 trust\n";
        if (tls && !(CopyPrivately(listen_.certificate, folder_ + "/server.crt", as) &&
                     CopyPrivately(listen_.key, folder_ + "/server.key", as))) {
            *why = "the server's certificate or key cannot be copied to its folder";
            return false;
        }
        tcpPort_ = FreeTcpPort();
        if (tcpPort_ == 0) {
            *why = "no free TCP port on 127.0.0.1";
            return false;
        }
    }
    return true;
}

bool TPostgresServer::Start(std::string* why)
{
    if (Running()) {
        return true;
    }
    if (folder_.empty() && !Initialise(why)) {
        return false;
    }
    // Speed over durability, and everything the server makes stays in its
    // folder (dynamic shared memory as files there, not in /dev/shm).
    // The socket's number is the TCP port's when there is one: PostgreSQL
    // has one port for both.
    const std::string port = listen_.tcp ? std::to_string(tcpPort_) : PORT;
    std::vector<std::string> argv = {
        Bin() + "/postgres", "-D", folder_ + "/data", "-p", port, "-c",
        std::string("listen_addresses=") + (listen_.tcp ? "127.0.0.1" : ""), "-c",
        "unix_socket_directories=" + folder_, "-c", "fsync=off", "-c", "synchronous_commit=off",
        "-c", "full_page_writes=off", "-c", "dynamic_shared_memory_type=mmap", "-c",
        "max_connections=40", "-c", "shared_buffers=16MB"};
    if (listen_.tcp && !listen_.certificate.empty() && !listen_.key.empty()) {
        argv.insert(argv.end(), {"-c", "ssl=on", "-c", "ssl_cert_file=" + folder_ + "/server.crt",
                                 "-c", "ssl_key_file=" + folder_ + "/server.key"});
    }
    for (const std::string& setting : settings_) {
        argv.insert(argv.end(), {"-c", setting});
    }
    pid_ = Spawn(argv, folder_ + "/server.log", Unprivileged(), true);
    if (pid_ < 0) {
        *why = "postgres could not be started";
        return false;
    }
    const std::string conninfo = Conninfo("postgres");
    const auto end = std::chrono::steady_clock::now() + START_LIMIT;
    while (PQping(conninfo.c_str()) != PQPING_OK) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > end) {
            Stop();
            *why = "postgres did not start:\n" + Log();
            return false;
        }
        std::this_thread::sleep_for(POLL);
    }
    static bool roleMade = false;
    if (!roleMade) {
        roleMade = Execute("postgres", std::string("CREATE ROLE ") + PASSWORD_LOGIN_ROLE, why);
        return roleMade;
    }
    return true;
}

void TPostgresServer::Freeze()
{
    if (pid_ > 0 && !frozen_) {
        SignalServer(pid_, SIGSTOP);
        frozen_ = true;
    }
}

void TPostgresServer::Thaw()
{
    if (pid_ > 0 && frozen_) {
        SignalServer(pid_, SIGCONT);
    }
    frozen_ = false;
}

void TPostgresServer::Stop()
{
    Thaw();
    if (pid_ <= 0) {
        return;
    }
    // SIGINT: fast shutdown, which ends every session and exits.
    kill(pid_, SIGINT);
    Reap(pid_, STOP_LIMIT);
    pid_ = -1;
}

std::string TPostgresServer::Conninfo(const std::string& database, const std::string& user) const
{
    const std::string port = listen_.tcp ? std::to_string(tcpPort_) : PORT;
    return "host=" + Quoted(folder_) + " port=" + port + " dbname=" + Quoted(database) +
           " user=" + Quoted(user);
}

std::string TPostgresServer::TcpConninfo(const std::string& database, const std::string& user,
                                         const std::string& host) const
{
    return "host=" + Quoted(host) + " hostaddr=127.0.0.1 port=" + std::to_string(tcpPort_) +
           " dbname=" + Quoted(database) + " user=" + Quoted(user);
}

bool TPostgresServer::Execute(const std::string& database, const std::string& sql,
                              std::string* why) const
{
    PGconn* conn = PQconnectdb(Conninfo(database).c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
        PGresult* result = PQexec(conn, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        PQclear(result);
    }
    if (!ok) {
        *why = sql + ": " + PQerrorMessage(conn);
    }
    PQfinish(conn);
    return ok;
}

std::string TPostgresServer::Log() const
{
    return FileText(folder_ + "/server.log");
}

void TPostgresEnvironment::SetUp()
{
    // One server an executable, however many of its files register the
    // environment: a second would leave the first running and lack its roles.
    if (shared != nullptr) {
        return;
    }
    skipReason = TPostgresServer::Missing();
    if (!skipReason.empty()) {
        return;
    }
    auto* server = new TPostgresServer(listen_);
    if (!server->Start(&skipReason)) {
        delete server;
        ADD_FAILURE() << "PostgreSQL is installed but did not start: " << skipReason;
        return;
    }
    shared = server;
}

void TPostgresEnvironment::TearDown()
{
    delete shared;
    shared = nullptr;
}

TPostgresServer* TPostgresEnvironment::Shared()
{
    return shared;
}

const std::string& TPostgresEnvironment::SkipReason()
{
    return skipReason;
}

void TFreshDatabaseTest::SetUp()
{
    if (TPostgresEnvironment::Shared() == nullptr) {
        GTEST_SKIP() << "no PostgreSQL server: " << TPostgresEnvironment::SkipReason();
    }
    static int made = 0;
    database_ = "test_" + std::to_string(++made);
    std::string why;
    ASSERT_TRUE(Server().Execute("postgres", "CREATE DATABASE " + database_, &why)) << why;
}

void TFreshDatabaseTest::TearDown()
{
    if (!database_.empty() && TPostgresEnvironment::Shared() != nullptr &&
        Server().Running()) {
        std::string why;
        EXPECT_TRUE(Server().Execute("postgres", "DROP DATABASE " + database_ + " WITH (FORCE)",
                                     &why))
            << why;
    }
}

std::string TFreshDatabaseTest::Conninfo() const
{
    return TPostgresEnvironment::Shared()->Conninfo(database_);
}

void TFreshDatabaseTest::Sql(const std::string& sql)
{
    std::string why;
    ASSERT_TRUE(Server().Execute(database_, sql, &why)) << why;
}
