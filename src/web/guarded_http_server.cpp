#include "web/guarded_http_server.h"

#include "web/request_framing.h"
#include "web/socket_calls.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// A refused connection is read and dropped this long after its answer, so
// that what it still sends cannot reset the answer away before it is read.
constexpr std::chrono::milliseconds REFUSED_LINGER{1000};
// Bytes taken from a connection at each turn of the room.
constexpr std::size_t READ_CHUNK = 16 * 1024;

thread_local bool servingFollower = false;

// httplib hands each accepted socket to its task queue; the guard takes it
// at once, on the accepting thread.
class TInlineQueue final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

int Milliseconds(TClock::duration duration)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60000));
}

}  // namespace

struct TGuardedHttpServer::TConnection {
    TSocket fd = INVALID_SOCKET;
    std::string address;
    int port = 0;
    std::string buffer;           // received, not yet answered
    std::size_t length = 0;       // the whole request at the buffer's start, while served
    TClock::time_point admitted;  // the oldest waiting one goes first
    TClock::time_point deadline;
    bool started = false;    // a byte of the next request has come
    bool closing = false;    // answered and shut for writing: dropping what comes
    bool following = false;  // served by the followers' pool
    std::size_t served = 0;  // requests answered on it
};

// The request the connection holds, to httplib: its bytes only, so that
// httplib never reads into the next one; writes go to the socket.
class TRequestStream final : public httplib::Stream {
public:
    TRequestStream(const std::string& bytes, std::size_t length, TSocket fd,
                   const std::string& address, int port, int writeTimeoutMs)
        : bytes_(bytes), length_(length), fd_(fd), address_(address), port_(port),
          writeTimeoutMs_(writeTimeoutMs)
    {
    }

    bool is_readable() const override { return offset_ < length_; }

    bool is_writable() const override { return WaitWritable(fd_, writeTimeoutMs_); }

    ssize_t read(char* ptr, size_t size) override
    {
        const std::size_t n = std::min(size, length_ - offset_);
        std::copy_n(bytes_.data() + offset_, n, ptr);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable()) {
            return -1;
        }
        return SendNow(fd_, ptr, size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = address_;
        port = port_;
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        LocalAddress(fd_, &ip, &port);
    }

    socket_t socket() const override { return fd_; }

private:
    const std::string& bytes_;
    std::size_t length_;
    std::size_t offset_ = 0;
    TSocket fd_;
    const std::string& address_;
    int port_;
    int writeTimeoutMs_;
};

struct TGuardedHttpServer::TRoom {
    using TConnectionPtr = std::shared_ptr<TConnection>;
    enum class TMail { ACCEPTED, BACK, DONE };

    TGuardedHttpServer& server;
    TLimits limits;
    TWakeLine wake;
    std::thread thread;
    std::unique_ptr<httplib::ThreadPool> api;
    std::unique_ptr<httplib::ThreadPool> followerPool;
    std::atomic<std::size_t> open{0};

    // Shared with the accepting thread and the pools.
    std::mutex mutex;
    std::vector<std::pair<TMail, TConnectionPtr>> inbox;
    bool stopped = false;

    // The room's own, on its thread.
    std::vector<TConnectionPtr> waiting;
    std::map<std::string, std::size_t> perAddress;
    std::size_t following = 0;

    TRoom(TGuardedHttpServer& owner, const TLimits& given) : server(owner), limits(given) {}

    // From any thread: hand `connection` to the room. After the stop the
    // room is gone, and the connection is closed here.
    void Post(TMail mail, TConnectionPtr connection)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!stopped) {
                inbox.emplace_back(mail, std::move(connection));
                wake.Wake();
                return;
            }
        }
        CloseSocket(connection->fd);
    }

    void Close(const TConnectionPtr& c)
    {
        CloseSocket(c->fd);
        --open;
        auto count = perAddress.find(c->address);
        if (count != perAddress.end() && --count->second == 0) {
            perAddress.erase(count);
        }
    }

    void Refuse(const TConnectionPtr& c, int status, const std::string& why, TClock::time_point now)
    {
        const std::string answer = RefusalResponse(status, why);
        SendNow(c->fd, answer.data(), answer.size());
        ShutdownSending(c->fd);
        c->closing = true;
        c->buffer.clear();
        c->deadline = now + REFUSED_LINGER;
    }

    // Makes room for one more connection of `address` (any address when
    // empty) by closing the oldest that waits, one already answered and
    // refused first; false when none waits.
    bool Displace(const std::string& address)
    {
        auto oldest = waiting.end();
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            if (!address.empty() && (*it)->address != address) {
                continue;
            }
            if (oldest == waiting.end() || (*it)->closing > (*oldest)->closing ||
                ((*it)->closing == (*oldest)->closing && (*it)->admitted < (*oldest)->admitted)) {
                oldest = it;
            }
        }
        if (oldest == waiting.end()) {
            return false;
        }
        Close(*oldest);
        waiting.erase(oldest);
        return true;
    }

    // Takes in a new connection; whether it waits (a request already
    // whole goes to its pool at once, before the next is taken in, so
    // that a burst displaces the ones answered rather than unread ones).
    bool Admit(const TConnectionPtr& c, TClock::time_point now)
    {
        if (!ReadyConnection(c->fd)) {
            CloseSocket(c->fd);
            return false;
        }
        PeerAddress(c->fd, &c->address, &c->port);
        if (c->address.empty()) {
            c->address = "unknown";  // one address, never "any" to Displace
        }
        bool room = perAddress[c->address] < limits.perAddress || Displace(c->address);
        room = room && (open < limits.connections || Displace(""));
        ++open;
        ++perAddress[c->address];
        c->admitted = now;
        c->deadline = now + limits.idle;
        if (!room) {
            Refuse(c, 503, "too many connections; try again later", now);
            return true;
        }
        return Read(c, now);
    }

    // Whether `c` still waits (else a pool has it, or it is closed).
    bool Examine(const TConnectionPtr& c, TClock::time_point now)
    {
        const TRequestFraming framing =
            FrameRequest(c->buffer, limits.headMost, limits.bodyMost, limits.followPath);
        // Empty lines go at once: a stream of them must not fill the buffer.
        c->buffer.erase(0, framing.skip);
        if (framing.state == TRequestState::INCOMPLETE) {
            if (!c->started && !c->buffer.empty()) {
                c->started = true;
                c->deadline = now + limits.request;
            }
            return true;
        }
        if (framing.state == TRequestState::REFUSED) {
            Refuse(c, framing.status, framing.why, now);
            return true;
        }
        c->length = framing.length;
        if (framing.follows) {
            if (following >= limits.followers) {
                Refuse(c, 503, "too many followers of " + limits.followPath + "; try again later",
                       now);
                return true;
            }
            ++following;
            c->following = true;
            followerPool->enqueue([this, c] { server.Serve(c); });
        } else {
            api->enqueue([this, c] { server.Serve(c); });
        }
        return false;
    }

    // Reads what `c` sent; whether it still waits.
    bool Read(const TConnectionPtr& c, TClock::time_point now)
    {
        char chunk[READ_CHUNK];
        const long n = ReceiveNow(c->fd, chunk, sizeof chunk);
        if (n == SOCKET_NOTHING_YET) {
            return true;
        }
        if (n <= 0) {
            Close(c);
            return false;
        }
        if (c->closing) {
            return true;
        }
        c->buffer.append(chunk, static_cast<std::size_t>(n));
        return Examine(c, now);
    }

    // Whether `c` still waits once its deadline has passed.
    bool Expire(const TConnectionPtr& c, TClock::time_point now)
    {
        if (c->closing || !c->started) {
            Close(c);
            return false;
        }
        Refuse(c, 408, "the request did not arrive whole in time", now);
        return true;
    }

    void Receive(TMail mail, const TConnectionPtr& c, TClock::time_point now)
    {
        if (mail == TMail::ACCEPTED) {
            if (Admit(c, now)) {
                waiting.push_back(c);
            }
            return;
        }
        if (c->following) {
            c->following = false;
            --following;
        }
        if (mail == TMail::DONE) {
            Close(c);
            return;
        }
        c->started = false;
        c->deadline = now + limits.idle;
        if (Examine(c, now)) {
            waiting.push_back(c);
        }
    }

    void Run()
    {
        std::vector<TSocketWait> fds;
        for (;;) {
            TClock::time_point now = TClock::now();
            fds.assign(1, TSocketWait{wake.Reader()});
            int timeout = -1;
            for (const TConnectionPtr& c : waiting) {
                fds.push_back(TSocketWait{c->fd});
                const int left = Milliseconds(c->deadline - now);
                timeout = timeout < 0 ? left : std::min(timeout, left);
            }
            WaitReadable(fds, timeout);
            now = TClock::now();

            std::vector<TConnectionPtr> still;
            for (std::size_t i = 0; i < waiting.size(); ++i) {
                const TConnectionPtr& c = waiting[i];
                bool waits = true;
                if (fds[i + 1].ready) {
                    waits = Read(c, now);
                }
                if (waits && now >= c->deadline) {
                    waits = Expire(c, now);
                }
                if (waits) {
                    still.push_back(c);
                }
            }
            waiting.swap(still);

            std::vector<std::pair<TMail, TConnectionPtr>> mails;
            bool stop = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                mails.swap(inbox);
                stop = stopped;
                wake.TakeWakes();
            }
            for (const auto& [mail, c] : mails) {
                Receive(mail, c, now);
            }
            if (stop) {
                for (const TConnectionPtr& c : waiting) {
                    Close(c);
                }
                waiting.clear();
                return;
            }
        }
    }
};

TGuardedHttpServer::TGuardedHttpServer(const TLimits& limits)
    : room_(std::make_unique<TRoom>(*this, limits))
{
    new_task_queue = [] { return new TInlineQueue; };
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.idle).count());
    set_keep_alive_max_count(100);
}

TGuardedHttpServer::~TGuardedHttpServer()
{
    StopGuard();
}

bool TGuardedHttpServer::StartGuard()
{
    if (room_->thread.joinable()) {
        return true;
    }
    if (!room_->wake.Open()) {
        return false;
    }
    // httplib listens with a queue of five: a burst of connections would
    // wait for the kernel's retries, seconds each.
    ::listen(svr_sock_, SOMAXCONN);
    room_->api = std::make_unique<httplib::ThreadPool>(room_->limits.apiThreads);
    room_->followerPool = std::make_unique<httplib::ThreadPool>(room_->limits.followers);
    room_->thread = std::thread([this] { room_->Run(); });
    return true;
}

void TGuardedHttpServer::StopGuard()
{
    if (!room_->thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(room_->mutex);
        room_->stopped = true;
        room_->wake.Wake();
    }
    room_->thread.join();
    // What the room had not read yet is closed; what the pools hold is
    // closed as each answer ends (TRoom::Post after the stop).
    for (const auto& [mail, c] : room_->inbox) {
        CloseSocket(c->fd);
    }
    room_->inbox.clear();
    room_->api->shutdown();
    room_->followerPool->shutdown();
    room_->wake.Close();
}

bool TGuardedHttpServer::ServingFollower()
{
    return servingFollower;
}

std::size_t TGuardedHttpServer::OpenConnections() const
{
    return room_->open;
}

bool TGuardedHttpServer::process_and_close_socket(socket_t sock)
{
    auto connection = std::make_shared<TConnection>();
    connection->fd = sock;
    room_->Post(TRoom::TMail::ACCEPTED, connection);
    return true;
}

void TGuardedHttpServer::Serve(const std::shared_ptr<TConnection>& c)
{
    const int writeTimeoutMs =
        static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
    TRequestStream stream(c->buffer, c->length, c->fd, c->address, c->port, writeTimeoutMs);
    const bool last = ++c->served >= keep_alive_max_count_ || !is_running();
    bool closed = false;
    servingFollower = c->following;
    const bool answered = process_request(stream, last, closed, nullptr);
    servingFollower = false;
    c->buffer.erase(0, c->length);
    c->length = 0;
    room_->Post(answered && !closed && !last ? TRoom::TMail::BACK : TRoom::TMail::DONE, c);
}
