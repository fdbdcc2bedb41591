#pragma once
// The socket calls the page's server makes of its system, one file a
// system (web/socket_calls_posix.cpp, web/socket_calls_win32.cpp): POSIX
// sockets, pipes and poll, or Winsock with WSAPoll. Sockets are httplib's
// socket_t (an int, or a SOCKET); httplib.h brings each system's socket
// headers and, on Windows, starts Winsock before main.
//
// None of these waits unless it says so, and none raises a signal: a peer
// that has gone is a failure code, never SIGPIPE.

#include <httplib.h>

#include <cstddef>
#include <string>
#include <vector>

using TSocket = socket_t;

// Readies a connection that httplib accepted for ReceiveNow and SendNow,
// which must then never wait on it. Returns false when the system refuses.
bool ReadyConnection(TSocket socket);

// ReceiveNow's answer when nothing has arrived yet.
inline constexpr long SOCKET_NOTHING_YET = -2;
// Takes what has arrived, up to `size` bytes, without waiting. Returns the
// count (> 0), 0 when the peer has closed its side, SOCKET_NOTHING_YET, or
// -1 on a failure (the connection is lost).
long ReceiveNow(TSocket socket, char* bytes, std::size_t size);
// Sends what fits now of `size` bytes, without waiting. Returns the count
// (0 when nothing fits now), or -1 on a failure (the peer has gone).
long SendNow(TSocket socket, const char* bytes, std::size_t size);
// Sends no more: the peer reads the end after what was sent.
void ShutdownSending(TSocket socket);
void CloseSocket(TSocket socket);

struct TSocketWait {
    TSocket socket;
    bool ready = false;  // set by the wait: there is something to read, or the peer has gone
};
// Waits up to `timeoutMs` (-1: as long as it takes) until one of `sockets`
// can be read, and marks those. Returns false when the wait itself failed.
bool WaitReadable(std::vector<TSocketWait>& sockets, int timeoutMs);
// Waits up to `timeoutMs` until `socket` can take bytes; whether it can.
bool WaitWritable(TSocket socket, int timeoutMs);

// The address and port of the connection's peer, or of its own end, as
// text ("127.0.0.1", "::1"); false (and *address empty) when unknown.
bool PeerAddress(TSocket socket, std::string* address, int* port);
bool LocalAddress(TSocket socket, std::string* address, int* port);

// Socket options for the listening socket: the port is this server's
// alone, so a second station on it is refused rather than given half the
// browsers; the connections of a restart's predecessor may linger on it.
void OwnListeningPort(TSocket socket);

// A wake-up line for a thread that waits in WaitReadable: Wake from any
// thread makes `reader` readable until TakeWakes reads it empty. The ends
// never wait. A pipe on POSIX; on Windows, where only sockets can be
// waited on, a connected pair of loopback sockets.
class TWakeLine {
public:
    TWakeLine() = default;
    ~TWakeLine();
    TWakeLine(const TWakeLine&) = delete;
    TWakeLine& operator=(const TWakeLine&) = delete;

    // Makes the line; false when the system refuses (out of descriptors).
    bool Open();
    void Close();
    TSocket Reader() const { return reader_; }
    void Wake();
    void TakeWakes();

private:
    TSocket reader_ = INVALID_SOCKET;
    TSocket writer_ = INVALID_SOCKET;
};
