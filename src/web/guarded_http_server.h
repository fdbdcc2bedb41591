#pragma once
// httplib's server (cpp-httplib), with its connections kept by a waiting
// room of our own until each request has arrived whole: a client that sends
// slowly, or sends nothing, holds a file descriptor for a bounded time and
// never a thread.
//
// - A connection has `idle` to begin a request and `request` from its first
//   byte to finish it (head and body); else it is closed, with 408 when it
//   had begun. Requests are framed by web/request_framing.h, and refused
//   (400, 411, 413, 431, 505) before httplib reads them.
// - Whole requests are served by two pools: `followers` threads for the
//   followers of `followPath`, which hold their connection, and `apiThreads`
//   for everything else, so no number of followers can starve the API. One
//   follower more than the pool has is answered 503 at once.
// - One client address keeps at most `perAddress` connections, and all
//   together at most `connections`. A connection past a bound displaces the
//   oldest one still waiting (of that address, or of any); when none waits,
//   it is answered 503.
// - Pipelined requests are answered one after another, in order.
//
// Only the routes, handlers and write time-out are set on the httplib
// server as usual; its task queue belongs to the guard.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

class TGuardedHttpServer : public httplib::Server {
public:
    struct TLimits {
        std::size_t apiThreads = 8;
        std::size_t followers = 32;
        std::size_t perAddress = 64;
        std::size_t connections = 512;
        std::chrono::milliseconds idle{5000};
        std::chrono::milliseconds request{10000};
        std::size_t headMost = 16 * 1024;
        std::size_t bodyMost = 64 * 1024;
        std::string followPath = "/events";
    };

    explicit TGuardedHttpServer(const TLimits& limits);
    ~TGuardedHttpServer() override;

    // After bind_to_port (or bind_to_any_port), before listen_after_bind:
    // lengthens the listening queue and starts the waiting room and the
    // pools. Returns false when the room's wake-up line cannot be made.
    bool StartGuard();
    // After stop() and once listen_after_bind has returned: closes every
    // connection and waits for the pools (a follower's or a response's
    // write ends within the write time-out).
    void StopGuard();

    // Whether the calling thread is one of the followers' pool: a follower
    // route refuses elsewhere, so it can never hold an API thread.
    static bool ServingFollower();
    // The connections open now: waiting, being answered or following.
    std::size_t OpenConnections() const;

private:
    struct TConnection;
    struct TRoom;
    bool process_and_close_socket(socket_t sock) override;
    void Serve(const std::shared_ptr<TConnection>& connection);

    std::unique_ptr<TRoom> room_;
};
