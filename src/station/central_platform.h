#pragma once
// What the central record's client does differently per platform, one file
// each (central_platform_posix.cpp, central_platform_win32.cpp): waiting on
// libpq's socket (poll() or WSAPoll()) and where libpq looks for passwords.

enum class TSocketWait {
    READY,   // the socket is ready, has failed or was hung up: libpq reads which
    TIMEOUT  // nothing within the time given, or a signal broke the wait
};

// Blocks at most `milliseconds` (at least 1) until `socket` can be written
// (`write`) or read. Changes nothing.
TSocketWait WaitOnSocket(int socket, bool write, int milliseconds);

// Where libpq looks for passwords when neither PGPASSFILE nor passfile
// names a file: "~/.pgpass", or "%APPDATA%\postgresql\pgpass.conf" on
// Windows. For messages only.
const char* DefaultPasswordFile();
