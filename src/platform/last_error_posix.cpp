/*
 * Keeps no state of its own: both functions work on the calling thread's errno.
 */
#include "platform/last_error.h"

#include <cerrno>

std::uint32_t LastSystemError()
{
    const int error = errno;
    if (error == EINPROGRESS) {
        return ERROR_IO_PENDING;
    }
    return static_cast<std::uint32_t>(error);
}

void ClearLastSystemError()
{
    errno = 0;
}
