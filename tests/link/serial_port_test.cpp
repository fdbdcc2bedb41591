// The serial port layer's name rule and mode definitions.

#include <gtest/gtest.h>

#include "platform/serial_port.h"

#include <string>
#include <vector>

namespace {

TEST(SerialPortNames, OnlyThePlatformsComNamesAndDevicePathsAreOpened)
{
    // Each of these is refused before anything is opened, or is no terminal.
    std::vector<const char*> refused = {"",          "COM0",          "COM257",    "COM01",
                                        "COM1 ",     "ttyS0",         "./ttyS0",   "/tmp/port",
                                        "/dev/../tmp/x", "/dev/null", "COMX",      "COM257:",
                                        "\\\\.\\COM257", "COM1::"};
#if !defined(_WIN32)
    // Windows reads a COM name in any case and opens COM12 and above;
    // Linux maps only COM1 to COM11.
    refused.insert(refused.end(), {"com1", "COM12", "\\\\.\\COM12"});
#endif
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        const TSerialHandle port = OpenSerialPort(name);
        EXPECT_EQ(port, INVALID_SERIAL_HANDLE);
        CloseSerialPort(port);
    }
    EXPECT_EQ(OpenSerialPort(nullptr), INVALID_SERIAL_HANDLE);
}

TEST(SerialModeDefinition, ParsesRateParityDataAndStop)
{
    struct TCase {
        const char* text;
        bool ok;
        std::uint32_t rate;
        std::uint8_t parity, size, stop;
    };
    // The numbers are the stored codes, not the text: parity N, O, E become 0, 1, 2 and stop bits
    // 1, 1.5, 2 become 0, 1, 2. So 19200,E,7,2 gives rate 19200, parity 2, size 7, stop 2. The
    // zeros of a refused row are not compared.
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
        // Rate, parity and size start at values no accepted row expects, so a field the parser
        // skipped would show.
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
