// Why the POSIX serial layer refuses an open, and its exclusive hold on a
// port (pseudo-terminals: Linux only; the Win32 open is tested under Wine in
// tests/windows).

#include <gtest/gtest.h>

#include "platform/serial_port.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

TEST(SerialPortOpen, SaysWhyAnOpenFailed)
{
    struct TCase {
        const char* name;
        const char* port;
        TSerialOpenError error;
    };
    const TCase cases[] = {
        {"a name outside the rule", "COM0", TSerialOpenError::BAD_NAME},
        {"no such device", "/dev/korvat-no-such-port", TSerialOpenError::NOT_FOUND},
        {"not a terminal", "/dev/null", TSerialOpenError::NOT_A_TERMINAL},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpenSerialPort(c.port), INVALID_SERIAL_HANDLE);
        EXPECT_EQ(LastSerialOpenError(), c.error);
    }
}

TEST(SerialPortOpen, APortHeldElsewhereIsInUseItsHolderIsToldAndTheLockIsGivenBackOnClose)
{
    int master = -1;
    int slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    EXPECT_EQ(SerialPortLockHolder(name), 0) << "held before any open";
    const TSerialHandle first = OpenSerialPort(name);
    ASSERT_NE(first, INVALID_SERIAL_HANDLE);
    EXPECT_EQ(LastSerialOpenError(), TSerialOpenError::NONE);
    // The holder is told without opening the port: a station waits for it.
    EXPECT_EQ(SerialPortLockHolder(name), static_cast<long>(getpid()));
    // A second open, here or by another program that locks: refused as in use.
    EXPECT_EQ(OpenSerialPort(name), INVALID_SERIAL_HANDLE);
    EXPECT_EQ(LastSerialOpenError(), TSerialOpenError::IN_USE);
    CloseSerialPort(first);
    EXPECT_EQ(SerialPortLockHolder(name), 0) << "the lock outlived the close";
    EXPECT_EQ(SerialPortLockHolder("/dev/korvat-no-such-port"), 0);
    // Closed: the lock and the terminal's exclusive mode are gone.
    const int other = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0) << "the exclusive mode outlived the close";
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    close(slave);
    close(master);
}

// A pseudo-terminal's slave side is one (korvat-devsim serves one); the
// multiplexer /dev/ptmx is a terminal of another major, as a real UART is.
TEST(SerialPortKind, OnlyAPseudoTerminalSlaveIsAPseudoTerminal)
{
    int master = -1;
    int slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    const TSerialHandle pty = OpenSerialPort(name);
    ASSERT_NE(pty, INVALID_SERIAL_HANDLE);
    EXPECT_TRUE(SerialPortIsPseudoTerminal(pty));
    CloseSerialPort(pty);
    EXPECT_FALSE(SerialPortIsPseudoTerminal(pty)) << "a closed handle is no port";
    close(slave);
    close(master);

    const TSerialHandle multiplexer = OpenSerialPort("/dev/ptmx");
    ASSERT_NE(multiplexer, INVALID_SERIAL_HANDLE);
    EXPECT_FALSE(SerialPortIsPseudoTerminal(multiplexer));
    CloseSerialPort(multiplexer);

    EXPECT_FALSE(SerialPortIsPseudoTerminal(INVALID_SERIAL_HANDLE));
    EXPECT_FALSE(SerialPortIsPseudoTerminal(0));
}

}  // namespace
