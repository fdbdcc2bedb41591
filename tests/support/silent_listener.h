#pragma once
// A TCP server that takes every connection and never answers, as a hung
// one does: a socket listening on 127.0.0.1 (a free port) whose backlog
// the kernel fills; nothing ever accepts, reads or writes. Closed when it
// goes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

class TSilentListener {
public:
    TSilentListener()
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(socket_, 64) != 0 ||
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~TSilentListener()
    {
        if (socket_ >= 0) {
            close(socket_);
        }
    }
    TSilentListener(const TSilentListener&) = delete;
    TSilentListener& operator=(const TSilentListener&) = delete;

    // 0 when no socket could listen.
    int Port() const { return port_; }
    // A libpq connection string for it.
    std::string Conninfo() const
    {
        return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=korvat user=station";
    }

private:
    int socket_ = -1;
    int port_ = 0;
};
