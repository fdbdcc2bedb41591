// The serial port layer's name rule and mode definitions.

#include <gtest/gtest.h>

#include "platform/serial_port.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace {

TEST(SerialPortNames, OnlyCom1ToCom11AndDevicePathsAreOpened)
{
    // Each of these is refused before anything is opened, or is no terminal.
    const char* refused[] = {"",          "COM0",         "COM12",          "COM01",
                             "com1",      "COM1 ",        "ttyS0",          "./ttyS0",
                             "/tmp/port", "/dev/../tmp/x", "/dev/null",     "COMX"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        const TSerialHandle port = OpenSerialPort(name);
        EXPECT_EQ(port, INVALID_SERIAL_HANDLE);
        CloseSerialPort(port);
    }
    EXPECT_EQ(OpenSerialPort(nullptr), INVALID_SERIAL_HANDLE);
}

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

TEST(SerialPortOpen, APortHeldElsewhereIsInUseAndTheLockIsGivenBackOnClose)
{
    int master = -1;
    int slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    const TSerialHandle first = OpenSerialPort(name);
    ASSERT_NE(first, INVALID_SERIAL_HANDLE);
    EXPECT_EQ(LastSerialOpenError(), TSerialOpenError::NONE);
    // A second open, here or by another program that locks: refused as in use.
    EXPECT_EQ(OpenSerialPort(name), INVALID_SERIAL_HANDLE);
    EXPECT_EQ(LastSerialOpenError(), TSerialOpenError::IN_USE);
    CloseSerialPort(first);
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

TEST(SerialModeDefinition, ParsesRateParityDataAndStop)
{
    struct TCase {
        const char* text;
        bool ok;
        std::uint32_t rate;
        std::uint8_t parity, size, stop;
    };
    const TCase cases[] = {
        {"9600,N,8,1", true, 9600, 0, 8, 0},
        {"19200,E,7,2", true, 19200, 2, 7, 2},
        {"1200,o,5,1.5", true, 1200, 1, 5, 1},
        {"9600,N,9,1", false, 0, 0, 0, 0},
        {"9600,X,8,1", false, 0, 0, 0, 0},
        {"9600,N,8", false, 0, 0, 0, 0},
        {"9600,N,8,1,", false, 0, 0, 0, 0},
        {"96a0,N,8,1", false, 0, 0, 0, 0},
        {",N,8,1", false, 0, 0, 0, 0},
        {"9600,N,8,3", false, 0, 0, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        TSerialSettings s;
        s.BaudRate = 8;
        s.Parity = 3;
        s.ByteSize = 6;
        s.StopBits = 1;
        s.fOutX = true;
        EXPECT_EQ(BuildSerialSettings(c.text, &s), c.ok);
        if (c.ok) {
            EXPECT_EQ(s.BaudRate, c.rate);
            EXPECT_EQ(s.Parity, c.parity);
            EXPECT_EQ(s.ByteSize, c.size);
            EXPECT_EQ(s.StopBits, c.stop);
        } else {
            EXPECT_EQ(s.BaudRate, 8u);  // unchanged
        }
        EXPECT_TRUE(s.fOutX);  // never touched
    }
}

}  // namespace
