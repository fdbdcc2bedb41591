// What both systems' socket calls share (web/socket_calls.h): the names of
// a connection's two ends, which Winsock spells as POSIX does.

#include "web/socket_calls.h"

namespace {

bool AddressText(const sockaddr_storage& address, std::string* text, int* port)
{
    char buffer[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, buffer, sizeof buffer);
        *port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, buffer, sizeof buffer);
        *port = ntohs(v6.sin6_port);
    }
    *text = buffer;
    return !text->empty();
}

// One end's name through `call`: getpeername or getsockname.
template <class TNameCall>
bool EndAddress(TNameCall call, TSocket socket, std::string* address, int* port)
{
    sockaddr_storage end{};
    socklen_t size = sizeof end;
    address->clear();
    *port = 0;
    return call(socket, reinterpret_cast<sockaddr*>(&end), &size) == 0 &&
           AddressText(end, address, port);
}

}  // namespace

bool PeerAddress(TSocket socket, std::string* address, int* port)
{
    return EndAddress(getpeername, socket, address, port);
}

bool LocalAddress(TSocket socket, std::string* address, int* port)
{
    return EndAddress(getsockname, socket, address, port);
}

TWakeLine::~TWakeLine()
{
    Close();
}
