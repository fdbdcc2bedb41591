#include "serial_replay.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "device/korvat_device.h"

namespace ksim::replay {

namespace {

// How long the host may be silent before a write the capture expects is
// given up on: longer than any wait the host makes between two requests.
constexpr int WRITE_SILENCE_LIMIT_MS = 30'000;
constexpr int POLL_MS = 50;

std::uint64_t WallMicros()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    return bytes.empty() ? std::string("(none)") : CaptureHex(bytes);
}

// The bytes of a serial event's "data" (write: the input, read: the output).
std::vector<std::uint8_t> Data(const TCaptureEvent& event)
{
    const std::string* data = event.name == "write" ? event.Input("data") : event.Output("data");
    std::vector<std::uint8_t> bytes;
    if (data != nullptr) {
        (void)ParseCaptureHex(*data, &bytes);
    }
    return bytes;
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes, volatile std::sig_atomic_t* stop)
{
    std::size_t done = 0;
    while (done < bytes.size() && !*stop) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        } else {
            pollfd p{fd, POLLOUT, 0};
            (void)poll(&p, 1, POLL_MS);
        }
    }
    return done == bytes.size();
}

}  // namespace

bool TSerialReplay::Load(const std::string& path, std::string* error)
{
    if (!ReadCaptureFile(path, &capture_, error)) {
        return false;
    }
    if (capture_.header.route != "serial") {
        *error = path + ": a capture of the " + capture_.header.route +
                 " route: replay it through the replay D2XX library";
        return false;
    }
    return true;
}

int TSerialReplay::Run(int master, bool fast, const std::string& hexOut,
                       volatile std::sig_atomic_t* stop)
{
    KorvatDevice model;
    const std::uint64_t origin = WallMicros();
    std::vector<std::uint8_t> pending;  // from the host, not yet compared
    std::uint64_t anchorWall = WallMicros();
    std::uint64_t anchorCapture = 0;
    bool timedOut = false;
    bool different = false;
    int writes = 0;
    int reads = 0;

    // Takes what the host wrote into `pending` (and the model); waits up to
    // `waitMs` for it. False when the line failed.
    auto take = [&](int waitMs) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0 || (p.revents & POLLIN) == 0) {
            return true;
        }
        std::uint8_t buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            pending.insert(pending.end(), buffer, buffer + n);
            model.HostWrite(buffer, static_cast<std::size_t>(n), WallMicros() - origin);
        }
        return n >= 0 || errno == EAGAIN || errno == EINTR;
    };

    for (const TCaptureEvent& event : capture_.events) {
        if (*stop || different) break;
        if (event.name == "write") {
            const std::vector<std::uint8_t> expected = Data(event);
            int silentMs = 0;
            while (pending.size() < expected.size() && !*stop && silentMs < WRITE_SILENCE_LIMIT_MS) {
                const std::size_t before = pending.size();
                if (!take(POLL_MS)) break;
                silentMs = pending.size() == before ? silentMs + POLL_MS : 0;
            }
            // Compared as far as the host got: the first differing byte, or
            // a write cut short, is the difference.
            const std::size_t seen = pending.size() < expected.size() ? pending.size() : expected.size();
            std::vector<std::uint8_t> got(pending.begin(), pending.begin() + static_cast<long>(seen));
            if (got != std::vector<std::uint8_t>(expected.begin(), expected.begin() + static_cast<long>(seen)) ||
                seen < expected.size()) {
                if (!*stop) {
                    std::fprintf(stderr,
                                 "korvat-devsim: replay: difference at capture line %d: write: "
                                 "expected %s, seen %s%s\n",
                                 event.line, Hex(expected).c_str(), Hex(got).c_str(),
                                 seen < expected.size() ? " (then nothing)" : "");
                    different = true;
                }
                break;
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(seen));
            ++writes;
            anchorWall = WallMicros();
            anchorCapture = event.micros;
            timedOut = false;
        } else if (event.name == "read") {
            const std::vector<std::uint8_t> bytes = Data(event);
            if (bytes.empty()) {
                timedOut = true;
                continue;
            }
            if (!fast || timedOut) {
                const std::uint64_t due = anchorWall + (event.micros - anchorCapture);
                while (!*stop && WallMicros() < due) {
                    const std::uint64_t left = due - WallMicros();
                    std::this_thread::sleep_for(std::chrono::microseconds(left < 50'000 ? left : 50'000));
                }
            }
            if (!WriteAll(master, bytes, stop)) break;
            ++reads;
        }
    }
    // The capture is over: anything more the host writes is a difference.
    while (!*stop && !different) {
        if (!take(POLL_MS)) break;
        if (!pending.empty()) {
            std::fprintf(stderr,
                         "korvat-devsim: replay: difference after the capture's end (line %d): "
                         "the host wrote %s\n",
                         capture_.events.empty() ? 9 : capture_.events.back().line + 1,
                         Hex(pending).c_str());
            different = true;
        }
    }
    std::fprintf(stderr, "korvat-devsim: replay: %d writes matched, %d replies served%s\n", writes,
                 reads, different ? "; stopped at the first difference" : "");
    int status = different ? 1 : 0;
    if (!hexOut.empty()) {
        (void)model.HostAvailable(UINT64_MAX / 2);
        std::ofstream out(hexOut, std::ios::binary | std::ios::trunc);
        out << model.ToIntelHex();
        if (!out) {
            std::fprintf(stderr, "korvat-devsim: cannot write %s\n", hexOut.c_str());
            status = 1;
        }
    }
    return status;
}

}  // namespace ksim::replay
