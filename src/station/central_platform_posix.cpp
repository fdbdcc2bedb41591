#include "station/central_platform.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

TSocketWait WaitOnSocket(int socket, bool write, int milliseconds)
{
    pollfd ready{socket, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    const int polled = poll(&ready, 1, std::max(1, milliseconds));
    // An error or a hang-up is libpq's to read and say; a signal only ends
    // this slice of the caller's wait.
    if (polled > 0 || (polled < 0 && errno != EINTR)) {
        return TSocketWait::READY;
    }
    return TSocketWait::TIMEOUT;
}

const char* DefaultPasswordFile() { return "~/.pgpass"; }
