// The page's socket calls on Windows (web/socket_calls.h), over Winsock:
// a connection is switched to non-blocking once it is accepted (Winsock has
// no MSG_DONTWAIT), waits are WSAPoll, and the wake-up line is a pair of
// loopback sockets, since WSAPoll waits on sockets only.

#include "web/socket_calls.h"

#include <algorithm>

namespace {

bool WouldWait()
{
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

bool NonBlocking(SOCKET socket)
{
    u_long yes = 1;
    return ioctlsocket(socket, FIONBIO, &yes) == 0;
}

int ClampedLength(std::size_t size)
{
    return static_cast<int>(std::min<std::size_t>(size, 1 << 30));
}

}  // namespace

bool ReadyConnection(TSocket socket)
{
    return NonBlocking(socket);
}

long ReceiveNow(TSocket socket, char* bytes, std::size_t size)
{
    const int n = recv(socket, bytes, ClampedLength(size), 0);
    if (n == SOCKET_ERROR) {
        return WouldWait() ? SOCKET_NOTHING_YET : -1;
    }
    return n;
}

long SendNow(TSocket socket, const char* bytes, std::size_t size)
{
    const int n = send(socket, bytes, ClampedLength(size), 0);
    if (n == SOCKET_ERROR) {
        return WouldWait() ? 0 : -1;
    }
    return n;
}

void ShutdownSending(TSocket socket)
{
    shutdown(socket, SD_SEND);
}

void CloseSocket(TSocket socket)
{
    closesocket(socket);
}

bool WaitReadable(std::vector<TSocketWait>& sockets, int timeoutMs)
{
    std::vector<WSAPOLLFD> fds;
    fds.reserve(sockets.size());
    for (const TSocketWait& each : sockets) {
        fds.push_back(WSAPOLLFD{each.socket, POLLRDNORM, 0});
    }
    const int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        sockets[i].ready = n > 0 && fds[i].revents != 0;
    }
    return n != SOCKET_ERROR || WouldWait();
}

bool WaitWritable(TSocket socket, int timeoutMs)
{
    WSAPOLLFD want{socket, POLLWRNORM, 0};
    return WSAPoll(&want, 1, timeoutMs) == 1 && (want.revents & POLLWRNORM);
}

void OwnListeningPort(TSocket socket)
{
    // httplib's own options set SO_REUSEADDR, with which Windows lets
    // another program bind the same port and take its connections.
    BOOL yes = TRUE;
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

bool TWakeLine::Open()
{
    // A listener on loopback for exactly one connection, ours: the one it
    // accepts must come from the writer's own address and port, else a
    // stranger on this machine was quicker and the line is not made.
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    SOCKET writer = INVALID_SOCKET;
    SOCKET reader = INVALID_SOCKET;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        writer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    }
    if (writer != INVALID_SOCKET &&
        connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        reader = accept(listener, nullptr, nullptr);
    }
    closesocket(listener);
    std::string from;
    std::string expected;
    int fromPort = 0;
    int expectedPort = 0;
    const bool ours = reader != INVALID_SOCKET && PeerAddress(reader, &from, &fromPort) &&
                      LocalAddress(writer, &expected, &expectedPort) && from == expected &&
                      fromPort == expectedPort;
    if (!ours || !NonBlocking(reader) || !NonBlocking(writer)) {
        if (reader != INVALID_SOCKET) {
            closesocket(reader);
        }
        if (writer != INVALID_SOCKET) {
            closesocket(writer);
        }
        return false;
    }
    // One byte a wake, sent at once.
    BOOL yes = TRUE;
    setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
    reader_ = reader;
    writer_ = writer;
    return true;
}

void TWakeLine::Close()
{
    if (reader_ != INVALID_SOCKET) {
        closesocket(reader_);
        closesocket(writer_);
        reader_ = writer_ = INVALID_SOCKET;
    }
}

void TWakeLine::Wake()
{
    // When the line is full, wakes are waiting already: the byte is not needed.
    const char byte = 0;
    send(writer_, &byte, 1, 0);
}

void TWakeLine::TakeWakes()
{
    char drain[256];
    while (recv(reader_, drain, sizeof drain, 0) == static_cast<int>(sizeof drain)) {
    }
}
