#pragma once
// The clients of /events: one bounded buffer each between the station,
// which publishes, and the connection thread that writes to the client.
//
// Publish never waits on a client: it appends to each buffer under that
// client's lock (held only to append or to take), and a client whose
// buffer would pass its bound is dropped there and then: its buffer is
// freed and its connection thread ends the response at its next look.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TEventClient {
public:
    explicit TEventClient(std::size_t maxBytes) : maxBytes_(maxBytes) {}

    // Waits up to `wait` for what was published. Returns false when the
    // client was dropped or the clients closed (the response ends); else
    // true, with *out what is waiting (empty when the wait ran out).
    bool Take(std::string* out, std::chrono::milliseconds wait);

    enum class TOffer { TAKEN, DROPPED, ENDED };
    // Appends `frame`: TAKEN; DROPPED (the client ends now) when it does not
    // fit the bound; ENDED when the client had ended already.
    TOffer Offer(const std::string& frame);
    void End();
    bool Ended() const;

private:
    const std::size_t maxBytes_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::string pending_;
    bool ended_ = false;
};

class TEventClients {
public:
    TEventClients(std::size_t maxClients, std::size_t maxBytesEach)
        : maxClients_(maxClients), maxBytesEach_(maxBytesEach)
    {
    }

    // A new client, or null when MAX clients are connected.
    std::shared_ptr<TEventClient> Join();
    void Leave(const std::shared_ptr<TEventClient>& client);
    // Offers `frame` to every client; drops those it does not fit.
    void Publish(const std::string& frame);
    // Ends every client's response (the server stops); Join refuses after.
    void Close();

    std::size_t Count() const;
    // How many clients were dropped for a full buffer since the start.
    std::size_t Dropped() const;

private:
    const std::size_t maxClients_;
    const std::size_t maxBytesEach_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<TEventClient>> clients_;
    std::size_t dropped_ = 0;
    bool closed_ = false;
};
