// korvat-test-postgres: the tests' PostgreSQL (postgres_server.h) for tests
// that are shell scripts, such as the Windows build's under Wine. It starts
// a server on 127.0.0.1 over TCP (with --tls CERT KEY, TLS logins only),
// makes the database `korvat`, prints "port N", then takes one command a
// line on standard input and answers each with one line:
//   stop          stops the server (its data and port stay)  -> "stopped"
//   start         starts it again                            -> "started"
//   sql STATEMENT runs STATEMENT in `korvat` as the superuser -> "ok" or "error: ..."
// The end of its input (or `quit`) stops the server and removes its folder.
// Exits 0 then; 77 when PostgreSQL is not installed (the suite's skip
// status); 1 when it could not start.

#include "support/postgres_server.h"

#include <iostream>
#include <string>

namespace {

int Serve(TPostgresListen listen)
{
    const std::string missing = TPostgresServer::Missing();
    if (!missing.empty()) {
        std::cerr << "korvat-test-postgres: " << missing << "\n";
        return 77;
    }
    TPostgresServer server(std::move(listen));
    std::string why;
    if (!server.Start(&why) || !server.Execute("postgres", "CREATE DATABASE korvat", &why)) {
        std::cerr << "korvat-test-postgres: " << why << "\n";
        return 1;
    }
    std::cout << "port " << server.TcpPort() << std::endl;
    for (std::string line; std::getline(std::cin, line) && line != "quit";) {
        if (line == "stop") {
            server.Stop();
            std::cout << "stopped" << std::endl;
        } else if (line == "start") {
            std::cout << (server.Start(&why) ? "started" : "error: " + why) << std::endl;
        } else if (line.rfind("sql ", 0) == 0) {
            std::cout << (server.Execute("korvat", line.substr(4), &why) ? "ok" : "error: " + why)
                      << std::endl;
        } else {
            std::cout << "error: no command '" << line << "'" << std::endl;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    TPostgresListen listen;
    listen.tcp = true;
    const std::string usage = "usage: korvat-test-postgres [--tls CERTIFICATE KEY]\n";
    if (argc == 4 && std::string(argv[1]) == "--tls") {
        listen.certificate = argv[2];
        listen.key = argv[3];
    } else if (argc != 1) {
        std::cerr << usage;
        return 2;
    }
    return Serve(std::move(listen));
}
