#pragma once
// The serial port layer: the stand-in for the Win32 serial interface
// (CreateFileA, GetCommState/SetCommState, GetCommTimeouts/SetCommTimeouts,
// BuildCommDCBA, ReadFile, WriteFile, PurgeComm): over POSIX termios and
// poll on Linux (serial_port_posix.cpp), the Win32 calls themselves on
// Windows (serial_port_win32.cpp).
//
// Port names on Linux: "COM1" to "COM11" open /dev/ttyS0 to /dev/ttyS10 (COMn
// is /dev/ttyS(n-1), as Linux numbers the PC's UARTs); an absolute "/dev/..."
// path (a pseudo-terminal, a USB serial adapter) opens that device. No other
// name is opened, and the device must be a terminal.
// On Windows: "COM1" to "COM256" open \\.\COM1 to \\.\COM256, in any case, also
// written "\\.\COM5" or "COM5:"; no other name is opened, and the device must
// be a communications device.
//
// Handles are small positive numbers, never 0 or -1 (the COM path's "no port"
// and "failed open"); every operation refuses a handle this layer did not
// open, so a stray value can never reach some other file of the process.

#include <cstddef>
#include <cstdint>
#include <string>

using TSerialHandle = std::intptr_t;
inline constexpr TSerialHandle INVALID_SERIAL_HANDLE = -1;

// The part of a Win32 DCB that the system sets. Parity: 0 none, 1 odd,
// 2 even, 3 mark, 4 space; StopBits: 0 one, 1 one and a half, 2 two.
struct TSerialSettings {
    std::uint32_t BaudRate = 9600;
    std::uint8_t ByteSize = 8;
    std::uint8_t Parity = 0;
    std::uint8_t StopBits = 0;
    bool fOutxCtsFlow = false;
    bool fOutxDsrFlow = false;
    std::uint8_t fDtrControl = 0;  // 0 disabled, 1 enabled
    std::uint8_t fRtsControl = 0;  // 0 disabled, 1 enabled
    bool fOutX = false;
    bool fInX = false;
};

// A Win32 COMMTIMEOUTS, in milliseconds; 0xFFFFFFFF is MAXDWORD.
struct TSerialTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
};
inline constexpr std::uint32_t SERIAL_MAXDWORD = 0xFFFFFFFFu;

// Whether the serial port `name` ("/dev/ttyUSB0", "COM3") exists now. On
// Linux without opening it; on Windows when the DOS device table names it
// or, failing that, when it opens (closed again at once) or another
// program holds it.
bool SerialPortPresent(const std::string& name);

// The process that holds the lock OpenSerial takes on `name` (another
// korvat-flash, a station's worker that is still stopping), without opening
// the port: on Linux from the kernel's table of locks (/proc/locks). 0 when
// none does, the port is gone, or the system cannot tell (Windows, where
// only an open would say). Blocks for one read of that table.
long SerialPortLockHolder(const std::string& name);

// Opens `name` for reading and writing, exclusively: an advisory lock
// (flock) that another holder of the lock respects, and the terminal's
// exclusive mode (TIOCEXCL), under which the kernel refuses every further
// open of the device to a program without CAP_SYS_ADMIN. Returns a handle,
// or INVALID_SERIAL_HANDLE; LastSerialOpenError then says why.
TSerialHandle OpenSerialPort(const char* name);

// Whether OpenSerialPort takes `name` as a port's name at all (COM1 to
// COM11 on Linux, COM256 on Windows, in the forms the platform reads; on
// Linux also a path under /dev/),
// whether or not such a port exists. Opens nothing.
bool SerialPortNameIsOpenable(const char* name);

// Why the last OpenSerialPort failed; NONE after one that succeeded.
enum class TSerialOpenError {
    NONE,
    BAD_NAME,         // not a COM name the platform opens nor a /dev/ path
    NOT_FOUND,        // no such file
    NO_PERMISSION,    // no right to open it for reading and writing
    IN_USE,           // locked or held exclusively by another open
    NOT_A_TERMINAL,   // opened, but it is no serial port
    OTHER,            // any other failure (no free handle, say)
};
TSerialOpenError LastSerialOpenError();
// Closes the port; an unknown handle is ignored.
void CloseSerialPort(TSerialHandle handle);

// The port's current settings. Returns false on an unknown handle or a
// failing query.
bool GetSerialState(TSerialHandle handle, TSerialSettings* settings);
// Applies `settings` to the line (raw mode: no echo, no line editing, no
// character translation). A rate below 50 (no terminal speed is that low;
// the COM selection's first rate, 8, is one) keeps the line's current speed
// and is only remembered; any other rate without a terminal speed fails.
bool SetSerialState(TSerialHandle handle, const TSerialSettings& settings);
bool GetSerialTimeouts(TSerialHandle handle, TSerialTimeouts* timeouts);
bool SetSerialTimeouts(TSerialHandle handle, const TSerialTimeouts& timeouts);

// Parses a mode definition "baud,parity,data,stop" (for example
// "9600,N,8,1"; parity N, O, E, M or S; data 5 to 8; stop 1, 1.5 or 2) into
// `settings`, changing only those members. Returns false, changing nothing,
// when the text does not parse.
bool BuildSerialSettings(const char* definition, TSerialSettings* settings);

// Reads up to `count` bytes into `buffer` and stores the number read in
// *countRead. Blocks by the port's read time-outs:
//  - interval MAXDWORD, multiplier MAXDWORD, 0 < constant < MAXDWORD: bytes
//    already waiting are returned at once; otherwise the first bytes that
//    arrive; otherwise none after `constant` ms.
//  - interval MAXDWORD, multiplier 0, constant 0: waiting bytes only.
//  - otherwise: until `count` bytes came or multiplier * count + constant ms
//    have passed (no limit when both are 0).
// Returns false on an unknown handle or a failing read (*countRead then holds
// what arrived before the failure).
bool ReadSerial(TSerialHandle handle, std::uint8_t* buffer, std::size_t count,
                std::size_t* countRead);
// ReadSerial for a caller that knows about how many bytes are on their way
// (a reply as long as the one before, say), with the first-arrival
// time-outs above: the wait for the first byte is theirs. Once bytes come it
// takes what is waiting and, while fewer than `expected` are in, sleeps
// their line time once and takes what has come by then (at most `count`). A
// reply of the expected length so wakes the caller about twice instead of
// once a byte, and one shorter than expected is handed over at most the line
// time of the difference late. Same results as ReadSerial. On Windows, whose
// sleeps run in timer ticks far longer than a byte, it is ReadSerial asking
// for at most `expected` bytes (at least 1).
bool ReadSerialExpecting(TSerialHandle handle, std::uint8_t* buffer, std::size_t count,
                         std::size_t expected, std::size_t* countRead);
// Discards what the port has received and not yet read (tcflush TCIFLUSH;
// PurgeComm PURGE_RXCLEAR on Windows). Does not wait. Returns false on an
// unknown handle or a failing flush.
bool PurgeSerialInput(TSerialHandle handle);
// Whether the open port is a pseudo-terminal: no real device sits behind one
// (korvat-devsim serves its simulated device on one). On Linux the device's
// major number is a Unix98 pty slave's (136 to 143); on Windows always false.
// False for an unknown handle. Does not block.
bool SerialPortIsPseudoTerminal(TSerialHandle handle);
// Whether the device node at `node` (links followed) is a pseudo-terminal's,
// by what the path names rather than an open descriptor.
bool SerialNodeIsPseudoTerminal(const std::string& node);

// Writes `count` bytes and stores how many the line accepted in *written.
// Blocks until all went or the write time-out (multiplier * count + constant
// ms; none when both are 0) passed. Returns false on an unknown handle or a
// failing write.
bool WriteSerial(TSerialHandle handle, const std::uint8_t* data, std::size_t count,
                 std::size_t* written);

// What of an FTDI chip's set-up the kernel's serial driver let a program
// apply to the chip behind an open port. Empty texts where it was applied.
struct TSerialChipSetUp {
    bool latencyApplied = false;
    std::string latencyHow;      // "latency_timer", "low-latency flag"
    std::string latencyProblem;  // why not, when not applied
    bool cbusApplied = false;
    std::string cbusProblem;
};
// Sets the chip behind the open port `handle`, whose device node is `node`
// (/dev/ttyUSB0), as the USB route would: the driver's latency timer to
// `latencyMs` (sysfs latency_timer, else the low-latency flag), and, where
// the driver offers the CBUS pins as GPIO lines, reads them into m and
// drives them by the bit-mode mask (`maskSet` OR (m AND `maskKept`)): high
// nibble which pins are outputs, low nibble their levels. Blocks only for
// the sysfs and ioctl calls. On Windows nothing of it applies.
TSerialChipSetUp ApplySerialChipSetUp(TSerialHandle handle, const std::string& node,
                                      std::uint8_t latencyMs, std::uint8_t maskSet,
                                      std::uint8_t maskKept);
