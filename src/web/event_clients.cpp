/*
 * Carries published frames to each client's waiting Take through a string buffer of its own.
 * Ending is final: after it Take returns false and Offer appends nothing. Publish and Close hold
 * the list's lock while they take a client's, so code holding a client's lock must not take the
 * list's.
 */
#include "web/event_clients.h"

#include <algorithm>

bool TEventClient::Take(std::string* out, std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before waiting, so a frame offered earlier is taken at once.
    ready_.wait_for(lock, wait, [this] { return ended_ || !pending_.empty(); });
    if (ended_) {
        return false;
    }
    // The swap hands the text over without copying it; the clear then discards what the caller's
    // string held.
    out->swap(pending_);
    pending_.clear();
    return true;
}

TEventClient::TOffer TEventClient::Offer(const std::string& frame)
{
    TOffer offer = TOffer::TAKEN;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_) {
            return TOffer::ENDED;
        }
        // The bound itself still fits: with a bound of 10 and 6 bytes waiting, 4 more are taken
        // and 5 end the client.
        if (pending_.size() + frame.size() > maxBytes_) {
            ended_ = true;
            // Swapping with a temporary gives the memory back, where clear() could keep it.
            std::string().swap(pending_);
            offer = TOffer::DROPPED;
        } else {
            pending_ += frame;
        }
    }
    ready_.notify_one();
    return offer;
}

void TEventClient::End()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    ready_.notify_one();
}

bool TEventClient::Ended() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

std::shared_ptr<TEventClient> TEventClients::Join()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || clients_.size() >= maxClients_) {
        return nullptr;
    }
    clients_.push_back(std::make_shared<TEventClient>(maxBytesEach_));
    return clients_.back();
}

void TEventClients::Leave(const std::shared_ptr<TEventClient>& client)
{
    client->End();
    std::lock_guard<std::mutex> lock(mutex_);
    // Finds nothing when Publish or Close has already removed the client.
    std::erase(clients_, client);
}

void TEventClients::Publish(const std::string& frame)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(clients_, [this, &frame](const std::shared_ptr<TEventClient>& client) {
        const TEventClient::TOffer offer = client->Offer(frame);
        // A client that had already ended is removed without being counted.
        dropped_ += offer == TEventClient::TOffer::DROPPED ? 1 : 0;
        return offer != TEventClient::TOffer::TAKEN;
    });
}

void TEventClients::Close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock Join takes, so no client can join after the list is cleared.
    closed_ = true;
    for (const auto& client : clients_) {
        client->End();
    }
    clients_.clear();
}

std::size_t TEventClients::Count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return clients_.size();
}

std::size_t TEventClients::Dropped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}
