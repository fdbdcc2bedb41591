#include "station/central_platform.h"

#include <winsock2.h>

#include <algorithm>

TSocketWait WaitOnSocket(int socket, bool write, int milliseconds)
{
    // libpq hands a SOCKET out as an int (PQsocket), as its own Windows
    // code does; the handle values fit.
    WSAPOLLFD ready{};
    ready.fd = static_cast<SOCKET>(socket);
    ready.events = static_cast<SHORT>(write ? POLLWRNORM : POLLRDNORM);
    const int polled = WSAPoll(&ready, 1, std::max(1, milliseconds));
    // An error or a hang-up is libpq's to read and say.
    return polled != 0 ? TSocketWait::READY : TSocketWait::TIMEOUT;
}

const char* DefaultPasswordFile() { return "%APPDATA%\\postgresql\\pgpass.conf"; }
