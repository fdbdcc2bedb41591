#pragma once
// A pseudo-terminal for the COM path's tests: the test keeps the master
// side, the code under test opens the slave side by its /dev/pts path.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

class TPtyPair {
public:
    TPtyPair()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
            const char* name = ptsname(master_);
            if (name != nullptr) path_ = name;
        }
        // Held open so the master never sees a hang-up between the opens
        // of the code under test; raw so nothing is echoed back.
        if (!path_.empty()) {
            holder_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
            termios t{};
            if (holder_ >= 0 && tcgetattr(holder_, &t) == 0) {
                cfmakeraw(&t);
                tcsetattr(holder_, TCSANOW, &t);
            }
        }
    }
    ~TPtyPair()
    {
        if (holder_ >= 0) close(holder_);
        if (master_ >= 0) close(master_);
    }
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;

    bool Ok() const { return master_ >= 0 && holder_ >= 0; }
    const std::string& Path() const { return path_; }
    void Send(const std::vector<std::uint8_t>& bytes)
    {
        (void)!write(master_, bytes.data(), bytes.size());
    }
    // What the slave side wrote, waiting at most `waitMs` for the first byte.
    std::vector<std::uint8_t> Received(int waitMs = 1000)
    {
        std::vector<std::uint8_t> bytes;
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, bytes.empty() ? waitMs : 50) > 0) {
            std::uint8_t chunk[256];
            const ssize_t n = read(master_, chunk, sizeof chunk);
            if (n <= 0) break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return bytes;
    }
    // The slave's line settings as the driver holds them.
    termios SlaveSettings() const
    {
        termios t{};
        tcgetattr(holder_, &t);
        return t;
    }

private:
    int master_ = -1;
    int holder_ = -1;
    std::string path_;
};
