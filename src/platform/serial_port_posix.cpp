#include "platform/serial_port.h"

#include "platform/ftdi_cbus_gpio.h"
#include "platform/serial_port_os.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <linux/serial.h>

#include <cstdio>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

using namespace serial_port_os;

namespace {

int Fd(const TPort& port)
{
    return static_cast<int>(port.native);
}

struct TSpeed {
    std::uint32_t rate;
    speed_t speed;
};
constexpr TSpeed SPEEDS[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};
bool SpeedOf(std::uint32_t rate, speed_t* speed)
{
    for (const TSpeed& s : SPEEDS) {
        if (s.rate == rate) {
            *speed = s.speed;
            return true;
        }
    }
    return false;
}

std::uint32_t RateOf(speed_t speed)
{
    for (const TSpeed& s : SPEEDS) {
        if (s.speed == speed) {
            return s.rate;
        }
    }
    return 0;
}

TSerialSettings SettingsFromTermios(const termios& t)
{
    TSerialSettings s;
    s.BaudRate = RateOf(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5: s.ByteSize = 5; break;
    case CS6: s.ByteSize = 6; break;
    case CS7: s.ByteSize = 7; break;
    default: s.ByteSize = 8; break;
    }
    if ((t.c_cflag & PARENB) == 0) {
        s.Parity = 0;
    } else if ((t.c_cflag & CMSPAR) != 0) {
        s.Parity = (t.c_cflag & PARODD) != 0 ? 3 : 4;
    } else {
        s.Parity = (t.c_cflag & PARODD) != 0 ? 1 : 2;
    }
    s.StopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 0;
    s.fOutxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
    s.fOutX = (t.c_iflag & IXON) != 0;
    s.fInX = (t.c_iflag & IXOFF) != 0;
    s.fDtrControl = 1;
    s.fRtsControl = 1;
    return s;
}

using TSteady = std::chrono::steady_clock;

// Milliseconds left until `deadline`, for poll; never negative.
int MillisLeft(TSteady::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TSteady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The read time-outs under which a read returns the waiting bytes at once,
// else the first that arrive within the constant.
bool IsFirstArrival(const TSerialTimeouts& to)
{
    return to.ReadIntervalTimeout == SERIAL_MAXDWORD &&
           to.ReadTotalTimeoutMultiplier == SERIAL_MAXDWORD && to.ReadTotalTimeoutConstant != 0 &&
           to.ReadTotalTimeoutConstant != SERIAL_MAXDWORD;
}

// Waits up to `timeoutMs` (-1: no limit) for `events` on `fd`. Returns 1
// when ready, 0 on time-out, -1 on failure.
int WaitFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) != 0 && (p.revents & events) == 0) {
            return -1;
        }
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
}

// Reads what is waiting, up to `count`. Returns the count, or -1 on failure
// (a hung-up line included).
long ReadWaiting(int fd, std::uint8_t* buffer, std::size_t count)
{
    for (;;) {
        const ssize_t n = read(fd, buffer, count);
        if (n >= 0) {
            return n;
        }
        if (errno == EINTR) {
            continue;
        }
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
}

}  // namespace

namespace {

TSerialOpenError ErrorOfOpen(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return TSerialOpenError::NOT_FOUND;
    case EACCES:
    case EPERM:
        return TSerialOpenError::NO_PERMISSION;
    case EBUSY:  // another open set TIOCEXCL
        return TSerialOpenError::IN_USE;
    default:
        return TSerialOpenError::OTHER;
    }
}

}  // namespace

// "COM1".."COM11" -> "/dev/ttyS0".."/dev/ttyS10"; "/dev/..." unchanged;
// anything else -> empty (refused).
std::string serial_port_os::DevicePath(std::string_view name)
{
    if (const int number = ComPortNumber(name, false, HIGHEST_LINUX_COM_NUMBER); number != 0) {
        return "/dev/ttyS" + std::to_string(number - 1);
    }
    if (name.size() > 5 && name.substr(0, 5) == "/dev/" &&
        name.find("/..") == std::string_view::npos) {
        return std::string(name);
    }
    return {};
}

TSerialOpenError serial_port_os::OpenDevice(TPort* port)
{
    const int fd = open(port->path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return ErrorOfOpen(errno);
    }
    struct stat st {};
    termios t{};
    // Only a terminal is a serial port.
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || tcgetattr(fd, &t) != 0) {
        close(fd);
        return TSerialOpenError::NOT_A_TERMINAL;
    }
    // No sharing: the lock keeps out every program that locks too (another
    // korvat-flash, most terminal programs), and the exclusive mode makes
    // the kernel refuse the opens of those that do not.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? TSerialOpenError::IN_USE : TSerialOpenError::OTHER;
    }
    (void)ioctl(fd, TIOCEXCL);
    port->native = fd;
    port->settings = SettingsFromTermios(t);
    port->timeouts = TSerialTimeouts{};
    return TSerialOpenError::NONE;
}

void serial_port_os::CloseDevice(const TPort& port)
{
    // The exclusive mode belongs to the terminal, not to this descriptor: it
    // would outlive the close and lock the port for the next program.
    (void)ioctl(Fd(port), TIOCNXCL);
    close(Fd(port));
}

bool GetSerialState(TSerialHandle handle, TSerialSettings* settings)
{
    TPort* port = FindPort(handle);
    termios t{};
    if (port == nullptr || settings == nullptr || tcgetattr(Fd(*port), &t) != 0) {
        return false;
    }
    *settings = port->settings;
    return true;
}

bool SetSerialState(TSerialHandle handle, const TSerialSettings& settings)
{
    TPort* port = FindPort(handle);
    termios t{};
    if (port == nullptr || tcgetattr(Fd(*port), &t) != 0) {
        return false;
    }
    if (!serial_port_os::SettingsAreValid(settings)) {
        return false;
    }
    speed_t speed = cfgetospeed(&t);
    if (settings.BaudRate >= LOWEST_LINE_RATE && !SpeedOf(settings.BaudRate, &speed)) {
        return false;
    }
    cfmakeraw(&t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    constexpr tcflag_t SIZES[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= SIZES[settings.ByteSize - 5];
    switch (settings.Parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    // One and a half stop bits exist only for 5-bit words; the line uses two.
    if (settings.StopBits != 0) {
        t.c_cflag |= CSTOPB;
    }
    // There is no DSR output flow control in termios; it is remembered only.
    if (settings.fOutxCtsFlow) {
        t.c_cflag |= CRTSCTS;
    }
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (settings.fOutX) {
        t.c_iflag |= IXON;
    }
    if (settings.fInX) {
        t.c_iflag |= IXOFF;
    }
    // Reads never block in the driver; ReadSerial waits with poll.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(Fd(*port), TCSANOW, &t) != 0) {
        return false;
    }
    // A pseudo-terminal has no modem lines: their setting may fail there.
    const int dtr = TIOCM_DTR;
    const int rts = TIOCM_RTS;
    (void)ioctl(Fd(*port), settings.fDtrControl != 0 ? TIOCMBIS : TIOCMBIC, &dtr);
    (void)ioctl(Fd(*port), settings.fRtsControl != 0 ? TIOCMBIS : TIOCMBIC, &rts);
    port->settings = settings;
    return true;
}

bool GetSerialTimeouts(TSerialHandle handle, TSerialTimeouts* timeouts)
{
    TPort* port = FindPort(handle);
    if (port == nullptr || timeouts == nullptr) {
        return false;
    }
    *timeouts = port->timeouts;
    return true;
}

bool SetSerialTimeouts(TSerialHandle handle, const TSerialTimeouts& timeouts)
{
    TPort* port = FindPort(handle);
    if (port == nullptr) {
        return false;
    }
    port->timeouts = timeouts;
    return true;
}

bool BuildSerialSettings(const char* definition, TSerialSettings* settings)
{
    if (definition == nullptr || settings == nullptr) {
        return false;
    }
    std::string_view text(definition);
    std::string_view fields[4];
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = text.find(',');
        if ((i < 3) == (comma == std::string_view::npos)) {
            return false;
        }
        fields[i] = text.substr(0, comma);
        text = i < 3 ? text.substr(comma + 1) : std::string_view{};
    }
    std::uint32_t rate = 0;
    if (fields[0].empty() || fields[0].size() > 9) {
        return false;
    }
    for (const char c : fields[0]) {
        if (c < '0' || c > '9') {
            return false;
        }
        rate = rate * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (fields[1].size() != 1) {
        return false;
    }
    const std::string_view parities = "NOEMS";
    const std::size_t parity = parities.find(static_cast<char>(std::toupper(fields[1][0])));
    if (parity == std::string_view::npos) {
        return false;
    }
    if (fields[2].size() != 1 || fields[2][0] < '5' || fields[2][0] > '8') {
        return false;
    }
    std::uint8_t stop = 0;
    if (fields[3] == "1") {
        stop = 0;
    } else if (fields[3] == "1.5") {
        stop = 1;
    } else if (fields[3] == "2") {
        stop = 2;
    } else {
        return false;
    }
    settings->BaudRate = rate;
    settings->Parity = static_cast<std::uint8_t>(parity);
    settings->ByteSize = static_cast<std::uint8_t>(fields[2][0] - '0');
    settings->StopBits = stop;
    return true;
}

namespace {

bool IsPseudoTerminalSlave(const struct stat& status)
{
    // Unix98 pty slaves (/dev/pts/N) have majors 136 to 143 (UNIX98_PTY_SLAVE_MAJOR
    // and the seven that follow it); no serial driver uses them.
    constexpr unsigned FIRST_PTY_SLAVE_MAJOR = 136;
    constexpr unsigned LAST_PTY_SLAVE_MAJOR = 143;
    const unsigned deviceMajor = major(status.st_rdev);
    return S_ISCHR(status.st_mode) && deviceMajor >= FIRST_PTY_SLAVE_MAJOR &&
           deviceMajor <= LAST_PTY_SLAVE_MAJOR;
}

}  // namespace

bool SerialPortIsPseudoTerminal(TSerialHandle handle)
{
    TPort* port = FindPort(handle);
    struct stat status{};
    return port != nullptr && fstat(Fd(*port), &status) == 0 && IsPseudoTerminalSlave(status);
}

bool SerialNodeIsPseudoTerminal(const std::string& node)
{
    struct stat status{};
    return stat(node.c_str(), &status) == 0 && IsPseudoTerminalSlave(status);
}

bool PurgeSerialInput(TSerialHandle handle)
{
    TPort* port = FindPort(handle);
    return port != nullptr && tcflush(Fd(*port), TCIFLUSH) == 0;
}

bool serial_port_os::ReadDevice(TPort* port, std::uint8_t* buffer, std::size_t count,
                                std::size_t* countRead)
{
    const TSerialTimeouts& to = port->timeouts;
    const bool firstArrival = IsFirstArrival(to);
    const bool waitingOnly = to.ReadIntervalTimeout == SERIAL_MAXDWORD &&
                             to.ReadTotalTimeoutMultiplier == 0 &&
                             to.ReadTotalTimeoutConstant == 0;
    std::uint64_t totalMs = 0;
    if (firstArrival) {
        totalMs = to.ReadTotalTimeoutConstant;
    } else if (!waitingOnly) {
        totalMs = std::uint64_t{to.ReadTotalTimeoutMultiplier} * count +
                  to.ReadTotalTimeoutConstant;
    }
    const bool unlimited = !firstArrival && !waitingOnly && totalMs == 0;
    const auto deadline = TSteady::now() + std::chrono::milliseconds(totalMs);

    std::size_t got = 0;
    bool readable = false;
    for (;;) {
        const long n = ReadWaiting(Fd(*port), buffer + got, count - got);
        // Readable by poll, yet nothing to read: the line hung up (a USB
        // adapter unplugged, the other side of a pseudo-terminal closed).
        // Waiting on would spin until the time-out and report no byte.
        if (n < 0 || (n == 0 && readable)) {
            *countRead = got;
            return false;
        }
        got += static_cast<std::size_t>(n);
        if (got == count || waitingOnly || (firstArrival && got > 0)) {
            break;
        }
        const int wait = unlimited ? -1 : MillisLeft(deadline);
        if (!unlimited && wait == 0) {
            break;
        }
        const int ready = WaitFor(Fd(*port), POLLIN, wait);
        if (ready < 0) {
            *countRead = got;
            return false;
        }
        if (ready == 0) {
            break;
        }
        readable = true;
    }
    *countRead = got;
    return true;
}

bool serial_port_os::ReadDeviceExpecting(TPort* port, std::uint8_t* buffer, std::size_t count,
                                         std::size_t expected, std::size_t* countRead)
{
    const std::uint64_t byteMicros = ByteMicros(port->settings);
    const std::size_t want = std::min(expected, count);
    if (!IsFirstArrival(port->timeouts) || want < 2 || byteMicros == 0) {
        return ReadDevice(port, buffer, count, countRead);
    }
    *countRead = 0;
    // Poll first: it returns at once when bytes are waiting, and saves the
    // read that would find none while the request is still on the line.
    const std::uint32_t timeoutMs = port->timeouts.ReadTotalTimeoutConstant;
    const int ready = WaitFor(Fd(*port), POLLIN, static_cast<int>(timeoutMs));
    if (ready <= 0) {
        return ready == 0;
    }
    long n = ReadWaiting(Fd(*port), buffer, count);
    // Readable, yet nothing to read: the line hung up (see ReadDevice).
    if (n <= 0) {
        return false;
    }
    std::size_t got = static_cast<std::size_t>(n);
    // An adapter that hands over a whole reply at once is done here. On a
    // line that brings a byte at a time, sleep until the last expected one
    // should be in and take the rest in one read: never longer than the wait
    // for a first byte, so a guess gone wrong costs no more than a reply that
    // never came. A signal cuts the sleep short; a reply still short is the
    // caller's next read's.
    if (got < want) {
        const std::uint64_t micros =
            std::min<std::uint64_t>((want - got) * byteMicros, std::uint64_t{timeoutMs} * 1000);
        const timespec pause{static_cast<time_t>(micros / 1000000),
                             static_cast<long>(micros % 1000000) * 1000};
        (void)nanosleep(&pause, nullptr);
        n = ReadWaiting(Fd(*port), buffer + got, count - got);
        if (n < 0) {
            *countRead = got;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    *countRead = got;
    return true;
}

bool serial_port_os::WriteDevice(TPort* port, const std::uint8_t* data, std::size_t count,
                                 std::size_t* written)
{
    const TSerialTimeouts& to = port->timeouts;
    const std::uint64_t totalMs =
        std::uint64_t{to.WriteTotalTimeoutMultiplier} * count + to.WriteTotalTimeoutConstant;
    const auto deadline = TSteady::now() + std::chrono::milliseconds(totalMs);
    std::size_t sent = 0;
    while (sent < count) {
        const ssize_t n = write(Fd(*port), data + sent, count - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            *written = sent;
            return false;
        }
        const int wait = totalMs == 0 ? -1 : MillisLeft(deadline);
        if (totalMs != 0 && wait == 0) {
            break;
        }
        if (WaitFor(Fd(*port), POLLOUT, wait) < 0) {
            *written = sent;
            return false;
        }
    }
    *written = sent;
    return true;
}

namespace {

// The tty's name as the kernel knows it ("ttyUSB0"): a /dev/serial/by-id
// link followed to the /dev/tty* node it names, else the node's own name.
// The links are followed one by one rather than through realpath, which
// umockdev's preload library (the tests' fake /dev) does not carry.
std::string KernelTtyName(const std::string& node)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path path = node;
    for (int hop = 0; hop < 8 && fs::is_symlink(path, error); ++hop) {
        const fs::path target = fs::read_symlink(path, error);
        if (error) {
            break;
        }
        path = target.is_absolute() ? target : (path.parent_path() / target).lexically_normal();
        if (path.string().rfind("/dev/tty", 0) == 0) {
            return path.filename().string();
        }
    }
    return fs::path(node).filename().string();
}

}  // namespace

TSerialChipSetUp ApplySerialChipSetUp(TSerialHandle handle, const std::string& node,
                                      std::uint8_t latencyMs, std::uint8_t maskSet,
                                      std::uint8_t maskKept)
{
    TSerialChipSetUp result;
    TPort* port = FindPort(handle);
    if (port == nullptr) {
        result.latencyProblem = result.cbusProblem = "the port is not open";
        return result;
    }
    const std::string name = KernelTtyName(node);

    // ftdi_sio's latency timer: the udev rule may have set it already.
    const std::string attribute = "/sys/class/tty/" + name + "/device/latency_timer";
    const std::string wanted = std::to_string(latencyMs);
    if (FILE* file = std::fopen(attribute.c_str(), "r"); file != nullptr) {
        int current = -1;
        const bool read = std::fscanf(file, "%d", &current) == 1;
        std::fclose(file);
        if (read && current == latencyMs) {
            result.latencyApplied = true;
            result.latencyHow = "latency_timer";
        } else if (FILE* out = std::fopen(attribute.c_str(), "w"); out != nullptr) {
            const bool written = std::fputs(wanted.c_str(), out) >= 0;
            result.latencyApplied = (std::fclose(out) == 0) && written;
            result.latencyHow = "latency_timer";
        }
    }
    if (!result.latencyApplied && latencyMs == 1) {
        // ftdi_sio turns the low-latency flag into a 1 ms latency timer, and
        // an ordinary user may set it.
        serial_struct serial{};
        if (ioctl(Fd(*port), TIOCGSERIAL, &serial) == 0) {
            serial.flags |= ASYNC_LOW_LATENCY;
            if (ioctl(Fd(*port), TIOCSSERIAL, &serial) == 0) {
                result.latencyApplied = true;
                result.latencyHow = "low-latency flag";
            }
        }
    }
    if (!result.latencyApplied) {
        result.latencyProblem = "the driver takes neither " + attribute +
                                " (not writable: install the udev rule) nor the low-latency flag";
    }
    result.cbusApplied = SetFtdiCbusPins(name, maskSet, maskKept, &result.cbusProblem);
    return result;
}

bool SerialPortPresent(const std::string& name)
{
    struct stat info {};
    return stat(name.c_str(), &info) == 0;
}

long SerialPortLockHolder(const std::string& name)
{
    struct stat port {};
    if (stat(name.c_str(), &port) != 0) {
        return 0;
    }
    // "1: FLOCK  ADVISORY  WRITE 4711 00:19:5 0 EOF": the holder, then the
    // locked file's device (major:minor, hexadecimal) and inode. A waiter's
    // line has "->" after its number and holds nothing.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, file;
        long pid = 0;
        if (!(fields >> number >> kind >> mode >> access >> pid >> file) || kind != "FLOCK") {
            continue;
        }
        unsigned fileMajor = 0;
        unsigned fileMinor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &fileMajor, &fileMinor, &inode) == 3 &&
            fileMajor == major(port.st_dev) && fileMinor == minor(port.st_dev) &&
            inode == port.st_ino) {
            return pid;
        }
    }
    return 0;
}
