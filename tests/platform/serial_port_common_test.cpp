// The serial port's shared rules, the same on every platform: which COM
// names are ports, which settings a line can take, and the checks before a
// transfer. The OS side of an open is tested per platform (tests/link on
// Linux, tests/windows under Wine).

#include <gtest/gtest.h>

#include "platform/serial_port.h"
#include "platform/serial_port_os.h"

namespace {

using serial_port_os::ByteMicros;
using serial_port_os::ComPortNumber;
using serial_port_os::SettingsAreValid;

// Linux's COM names stop at COM11, Windows' at COM256.
TEST(SerialPortCommon, ComNamesRunFromCom1ToThePlatformsHighest)
{
    constexpr int LINUX = serial_port_os::HIGHEST_LINUX_COM_NUMBER;
    constexpr int WINDOWS = serial_port_os::HIGHEST_WINDOWS_COM_NUMBER;
    struct TCase {
        const char* name;
        bool anyCase;
        int highest;
        int number;
    };
    const TCase cases[] = {
        {"COM1", false, LINUX, 1},      {"COM9", false, LINUX, 9},
        {"COM10", false, LINUX, 10},    {"COM11", false, LINUX, 11},
        {"COM12", false, LINUX, 0},     {"COM12", false, WINDOWS, 12},
        {"COM123", false, WINDOWS, 123}, {"COM256", true, WINDOWS, 256},
        {"COM257", true, WINDOWS, 0},   {"COM1000", true, WINDOWS, 0},
        {"COM012", true, WINDOWS, 0},   {"COM0", false, LINUX, 0},
        {"COM01", false, LINUX, 0},     {"COM", false, LINUX, 0},
        {"COM123", false, LINUX, 0},    {"COM1a", false, LINUX, 0},
        {"COM-1", false, LINUX, 0},     {"LPT1", false, LINUX, 0},
        {"com5", false, LINUX, 0},      {"com5", true, LINUX, 5},
        {"cOm11", true, LINUX, 11},     {"con5", true, LINUX, 0},
        {"", true, LINUX, 0},           {"COM 5", true, LINUX, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.anyCase ? " (any case)" : "") + " up to " +
                     std::to_string(c.highest));
        EXPECT_EQ(ComPortNumber(c.name, c.anyCase, c.highest), c.number);
    }
}

TEST(SerialPortCommon, OnlyWordsOfFiveToEightBitsWithKnownParityAndStopBitsAreValid)
{
    struct TCase {
        std::uint8_t byteSize, parity, stopBits;
        bool valid;
    };
    const TCase cases[] = {
        {8, 0, 0, true},  {5, 4, 2, true},  {7, 2, 1, true},  {4, 0, 0, false},
        {9, 0, 0, false}, {8, 5, 0, false}, {8, 0, 3, false},
    };
    for (const TCase& c : cases) {
        TSerialSettings settings;
        settings.ByteSize = c.byteSize;
        settings.Parity = c.parity;
        settings.StopBits = c.stopBits;
        EXPECT_EQ(SettingsAreValid(settings), c.valid)
            << int{c.byteSize} << " bits, parity " << int{c.parity} << ", stop " << int{c.stopBits};
    }
}

// No port is open in this test program: every handle is a stranger.
TEST(SerialPortCommon, ACharactersLineTimeCountsStartDataParityAndStopBits)
{
    struct TCase {
        const char* definition;
        std::uint64_t micros;
    };
    const TCase cases[] = {
        {"9600,N,8,1", 1042},    // 10 bits
        {"9600,E,8,2", 1250},    // 12 bits
        {"1200,N,7,1.5", 7917},  // 9.5 bits
        {"115200,N,8,1", 87},
        {"8,N,8,1", 0},          // the selection's first rate: no line speed
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.definition);
        TSerialSettings settings;
        ASSERT_TRUE(BuildSerialSettings(c.definition, &settings));
        EXPECT_EQ(ByteMicros(settings), c.micros);
    }
}

TEST(SerialPortCommon, AHandleThisLayerDidNotOpenIsRefusedAndItsCountZeroed)
{
    std::uint8_t byte = 0;
    for (const TSerialHandle handle : {TSerialHandle{-1}, TSerialHandle{0}, TSerialHandle{1},
                                       TSerialHandle{16}, TSerialHandle{17}}) {
        for (const std::size_t count : {std::size_t{0}, std::size_t{1}}) {
            std::size_t read = 99;
            std::size_t written = 99;
            EXPECT_FALSE(ReadSerial(handle, &byte, count, &read)) << handle;
            EXPECT_FALSE(WriteSerial(handle, &byte, count, &written)) << handle;
            EXPECT_EQ(read, 0u) << handle;
            EXPECT_EQ(written, 0u) << handle;
        }
    }
}

}  // namespace
