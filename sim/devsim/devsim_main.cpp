// korvat-devsim: the simulated Korvat device on a pseudo-terminal.
//
// Prints the port's path (the slave side, e.g. /dev/pts/7) as the first line
// of stdout, then serves the bootloader on it in real time, pacing reply
// bytes by their wire time, until SIGINT or SIGTERM. With --hex-out it then
// writes the device's memory as Intel HEX.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "device/korvat_device.h"
#include "serial_replay.h"

namespace {

// Shared by the signal handler, WriteAll(), main()'s loop and the replay. sig_atomic_t can be
// stored whole from a handler, and volatile makes each loop read it afresh.
volatile sig_atomic_t stopRequested = 0;

// Only sets the flag, because few calls are allowed inside a signal handler. The loops see it and
// leave by their normal path, so the hex export still runs.
void OnStopSignal(int)
{
    stopRequested = 1;
}

// How often the loop looks at the stop flag when nothing is due.
constexpr int IDLE_POLL_MS = 100;

const char* const USAGE =
    "usage: korvat-devsim [options]\n"
    "  --baud N                  line rate (default 9600)\n"
    "  --erase-us N              service time per erase (default 2000)\n"
    "  --write-us N              service time per write (default 1000)\n"
    "  --version A.B.C.D         the version bytes (default 1.3.0.0)\n"
    "  --start-in-bootloader     skip the enter-bootloader text\n"
    "  --acknowledge-malformed   answer a malformed request instead of ignoring it\n"
    "  --reply-delay-us N        added to every reply\n"
    "  --withhold-replies N      the first N replies are not sent\n"
    "  --corrupt-replies N       the first N replies carry a wrong checksum\n"
    "  --version-reply-length N  payload length of the version reply\n"
    "  --unplug-after N          stop answering after N requests\n"
    "  --drop-rate R             per-byte drop probability, both directions\n"
    "  --corrupt-rate R          per-byte corruption probability, both directions\n"
    "  --seed N                  seed of the random faults\n"
    "  --hex-out FILE            write the device memory as Intel HEX on exit\n"
    "  --replay FILE             serve a capture of the serial route instead of the model\n"
    "                            (the writes must match it; --hex-out: what they wrote)\n"
    "  --fast                    with --replay: replies at once, not at the captured time\n";

// Steady rather than wall-clock time: KorvatDevice wants times that do not go back. The epoch is
// arbitrary, so only differences between two readings mean anything.
std::uint64_t NowMicros()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "010" is 8. `*value` is left
// alone on failure.
bool ParseUnsigned(const char* text, std::uint64_t max, std::uint64_t* value)
{
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an old error would otherwise reject
    // a good number.
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 0);
    // strtoull would accept "-1" and wrap it to a huge value, hence the test for a leading minus.
    if (text[0] == '\0' || text[0] == '-' || *end != '\0' || errno != 0 || v > max) return false;
    *value = v;
    return true;
}

bool ParseRate(const char* text, double* rate)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
    if (text[0] == '\0' || *end != '\0' || !(v >= 0.0 && v <= 1.0)) return false;
    *rate = v;
    return true;
}

bool ParseVersion(const char* text, std::array<std::uint8_t, 4>* version)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    char extra = 0;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 255 || b > 255 ||
        c > 255 || d > 255) {
        return false;
    }
    *version = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)};
    return true;
}

// --replay FILE and --fast (serial_replay.h).
struct TReplayOptions {
    std::string file;
    bool fast = false;
};

// Fills the three outputs from the command line. On false they may be half set, and main() prints
// the usage and exits; --help exits from here.
bool ParseArguments(int argc, char** argv, ksim::DeviceConfig* config, std::string* hexOut,
                    TReplayOptions* replay)
{
    config->rawEnterText = true;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        }
        if (option == "--start-in-bootloader") {
            config->startInBootloader = true;
            continue;
        }
        if (option == "--fast") {
            replay->fast = true;
            continue;
        }
        if (option == "--acknowledge-malformed") {
            config->acknowledgeMalformed = true;
            continue;
        }
        // Every option from here on takes a value. An unknown option in last place also ends here,
        // with the usage text but no "bad option" line.
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        std::uint64_t n = 0;
        ksim::FaultConfig& f = config->faults;
        bool ok = true;
        if (option == "--baud") {
            // The ceiling keeps the cast to 32 bits lossless. At 9600 baud a byte takes 1042
            // microseconds, at 12,000,000 it rounds up to 1.
            ok = ParseUnsigned(value, 12'000'000, &n) && n > 0;
            config->baud = static_cast<std::uint32_t>(n);
        } else if (option == "--erase-us") {
            ok = ParseUnsigned(value, 60'000'000, &config->eraseServiceMicros);
        } else if (option == "--write-us") {
            ok = ParseUnsigned(value, 60'000'000, &config->writeServiceMicros);
        } else if (option == "--version") {
            ok = ParseVersion(value, &config->version);
        } else if (option == "--reply-delay-us") {
            ok = ParseUnsigned(value, 60'000'000, &f.replyDelayMicros);
        } else if (option == "--withhold-replies") {
            ok = ParseUnsigned(value, UINT32_MAX, &n);
            f.withholdNextReplies = static_cast<std::uint32_t>(n);
        } else if (option == "--corrupt-replies") {
            ok = ParseUnsigned(value, UINT32_MAX, &n);
            f.corruptNextReplies = static_cast<std::uint32_t>(n);
        } else if (option == "--version-reply-length") {
            ok = ParseUnsigned(value, 250, &n);
            // Without this option the field stays -1, which selects the four version bytes.
            f.versionReplyLength = static_cast<int>(n);
        } else if (option == "--unplug-after") {
            ok = ParseUnsigned(value, UINT32_MAX, &n);
            // 0 unplugs the device the first time the loop reads from or writes to it; 4294967295
            // equals NO_LIMIT and never does.
            f.unplugAfterRequests = static_cast<std::uint32_t>(n);
        } else if (option == "--drop-rate") {
            ok = ParseRate(value, &f.toHost.dropRate);
            // One rate serves both directions, but each direction draws from its own random
            // stream, so the faults do not fall on the same bytes.
            f.toDevice.dropRate = f.toHost.dropRate;
        } else if (option == "--corrupt-rate") {
            ok = ParseRate(value, &f.toHost.corruptRate);
            f.toDevice.corruptRate = f.toHost.corruptRate;
        } else if (option == "--seed") {
            ok = ParseUnsigned(value, UINT64_MAX, &f.seed);
        } else if (option == "--hex-out") {
            *hexOut = value;
        } else if (option == "--replay") {
            replay->file = value;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "korvat-devsim: bad option %s %s\n", option.c_str(), value);
            return false;
        }
    }
    return true;
}

// Writes all of `data` to the master side, waiting while the line is full.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t count)
{
    while (count > 0) {
        const ssize_t n = write(fd, data, count);
        if (n > 0) {
            // A write may take only part of the data; the rest goes out on the next pass.
            data += n;
            count -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        } else {
            // The master is non-blocking, so a full line shows up as EAGAIN. The bounded wait lets
            // a stop request be noticed even if the host never reads.
            pollfd p{fd, POLLOUT, 0};
            (void)poll(&p, 1, IDLE_POLL_MS);
            if (stopRequested) return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    ksim::DeviceConfig config;
    std::string hexOut;
    TReplayOptions replayOptions;
    if (!ParseArguments(argc, argv, &config, &hexOut, &replayOptions)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    ksim::replay::TSerialReplay replay;
    // Loaded before the terminal is opened, so a bad capture fails without a port path having been
    // printed.
    if (std::string error; !replayOptions.file.empty() && !replay.Load(replayOptions.file, &error)) {
        std::fprintf(stderr, "korvat-devsim: %s\n", error.c_str());
        return 2;
    }

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
        std::perror("korvat-devsim: pseudo-terminal");
        return 1;
    }
    const std::string path = ptsname(master);
    // Our own hold on the slave side: without one, the master reads a
    // hang-up between the host's opens. Raw, so nothing is echoed back.
    const int holder = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (holder < 0 || tcgetattr(holder, &t) != 0) {
        std::perror("korvat-devsim: slave side");
        return 1;
    }
    // In the default cooked mode a frame's 0x04 end byte would be taken as end-of-file and the
    // "\r\n" of the enter text could be translated.
    cfmakeraw(&t);
    tcsetattr(holder, TCSANOW, &t);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    std::printf("%s\n", path.c_str());
    // Stdout to a pipe is block-buffered, so a parent process waiting for the path would hang
    // without this. The port is raw and the signal handlers are set by now.
    std::fflush(stdout);

    if (!replayOptions.file.empty()) {
        const int status = replay.Run(master, replayOptions.fast, hexOut, &stopRequested);
        close(holder);
        close(master);
        return status;
    }
    ksim::KorvatDevice device(config);
    std::uint8_t buffer[4096];
    while (!stopRequested) {
        const std::uint64_t now = NowMicros();
        const std::uint64_t next = device.NextArrivalMicros();
        // To the microsecond, as a line delivers each byte when its stop bit
        // ends: a wait rounded up to the millisecond would hand the host its
        // bytes in late bunches.
        std::uint64_t waitMicros = std::uint64_t{IDLE_POLL_MS} * 1000;
        if (next != UINT64_MAX) {
            // An arrival already due gives 0; subtracting regardless would wrap the unsigned
            // value.
            waitMicros = std::min(waitMicros, next > now ? next - now : 0);
        }
        // Split so the nanoseconds stay below one second: 1042 microseconds becomes 0 s and
        // 1,042,000 ns.
        const timespec wait{static_cast<time_t>(waitMicros / 1000000),
                            static_cast<long>(waitMicros % 1000000) * 1000};
        pollfd p{master, POLLIN, 0};
        const int ready = ppoll(&p, 1, &wait, nullptr);
        // An interrupted wait is no error: the read is skipped and the loop condition then sees
        // the flag.
        if (ready < 0 && errno != EINTR) break;
        // Read again after the wait; with the older `now`, the byte just waited for would not
        // count as arrived.
        const std::uint64_t at = NowMicros();
        if (ready > 0 && (p.revents & POLLIN) != 0) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) device.HostWrite(buffer, static_cast<std::size_t>(n), at);
        }
        // Reusing the buffer is fine, since HostWrite() has already consumed the input.
        const std::size_t replies = device.HostRead(buffer, sizeof buffer, at);
        if (replies > 0 && !WriteAll(master, buffer, replies)) break;
    }

    int status = 0;
    if (!hexOut.empty()) {
        std::ofstream out(hexOut, std::ios::binary | std::ios::trunc);
        out << device.ToIntelHex();
        // A failed open leaves the stream in a failed state, so this test reports that as well.
        if (!out) {
            std::fprintf(stderr, "korvat-devsim: cannot write %s\n", hexOut.c_str());
            status = 1;
        }
    }
    close(holder);
    close(master);
    return status;
}
