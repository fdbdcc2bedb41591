// The page's socket calls on POSIX (web/socket_calls.h): the connections
// stay blocking, and each call says itself that it must not wait
// (MSG_DONTWAIT); the wake-up line is a pipe.

#include "web/socket_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool WouldWait()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace

bool ReadyConnection(TSocket)
{
    return true;
}

long ReceiveNow(TSocket socket, char* bytes, std::size_t size)
{
    const ssize_t n = recv(socket, bytes, size, MSG_DONTWAIT);
    if (n < 0) {
        return WouldWait() ? SOCKET_NOTHING_YET : -1;
    }
    return static_cast<long>(n);
}

long SendNow(TSocket socket, const char* bytes, std::size_t size)
{
    const ssize_t n = send(socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        return WouldWait() ? 0 : -1;
    }
    return static_cast<long>(n);
}

void ShutdownSending(TSocket socket)
{
    shutdown(socket, SHUT_WR);
}

void CloseSocket(TSocket socket)
{
    close(socket);
}

bool WaitReadable(std::vector<TSocketWait>& sockets, int timeoutMs)
{
    std::vector<pollfd> fds;
    fds.reserve(sockets.size());
    for (const TSocketWait& each : sockets) {
        fds.push_back(pollfd{each.socket, POLLIN, 0});
    }
    const int n = poll(fds.data(), fds.size(), timeoutMs);
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        sockets[i].ready = n > 0 && fds[i].revents != 0;
    }
    return n >= 0 || errno == EINTR;
}

bool WaitWritable(TSocket socket, int timeoutMs)
{
    pollfd want{socket, POLLOUT, 0};
    return poll(&want, 1, timeoutMs) == 1 && (want.revents & POLLOUT);
}

void OwnListeningPort(TSocket socket)
{
    // httplib's own options share the port (SO_REUSEPORT).
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

bool TWakeLine::Open()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    reader_ = ends[0];
    writer_ = ends[1];
    return true;
}

void TWakeLine::Close()
{
    if (reader_ != INVALID_SOCKET) {
        close(reader_);
        close(writer_);
        reader_ = writer_ = INVALID_SOCKET;
    }
}

void TWakeLine::Wake()
{
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(writer_, &byte, 1);
}

void TWakeLine::TakeWakes()
{
    char drain[256];
    while (::read(reader_, drain, sizeof drain) == static_cast<ssize_t>(sizeof drain)) {
    }
}
