#pragma once
// The station's page and JSON API over HTTP (cpp-httplib), read-only.
//
//   GET /                the page (web/page.html, embedded)
//   GET /api/slots       [slot, ...]                       (web/web_json.h)
//   GET /api/attempts    [attempt, ...], newest first; ?since=&serial=&limit=
//                        (web/attempt_query.h); a bad query: 400 {"error": "..."}
//   GET /api/summary     the station, its counters and plots
//   GET /api/stations    the whole site's stations ([] on a station's page)
//   GET /events          Server-Sent Events: "slots", "summary", "attempt", "stations",
//                        each a JSON data line as the API's
// Any other method: 405 {"error": ...}; any other path: 404.
//
// The station publishes from its own thread; a publish never waits on a
// client (web/event_clients.h): a client that stops reading is dropped
// when its buffer of EVENT_BUFFER_BYTES fills. At most EVENT_CLIENTS_MOST
// clients follow /events at once, on threads of their own; one more gets
// 503. A request is read only once it has come whole, within time-outs,
// and one client address holds at most CONNECTIONS_PER_ADDRESS
// connections (web/guarded_http_server.h); a request whose length is
// ambiguous is answered 400 (web/request_framing.h).

#include "web/event_clients.h"
#include "web/web_model.h"

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

class TGuardedHttpServer;

class TStationWebServer {
public:
    static constexpr std::size_t EVENT_CLIENTS_MOST = 32;
    static constexpr std::size_t EVENT_BUFFER_BYTES = 256 * 1024;
    // Every follower and a browser's own connections beside them.
    static constexpr std::size_t CONNECTIONS_PER_ADDRESS = EVENT_CLIENTS_MOST + 32;

    explicit TStationWebServer(const TWebModel& model);
    ~TStationWebServer();
    TStationWebServer(const TStationWebServer&) = delete;
    TStationWebServer& operator=(const TStationWebServer&) = delete;

    // Listens on `address` (WEB_DEFAULT_ADDRESS, web/listen_address.h, by
    // default), `port` (0: any free one) and serves on threads of its own.
    // Returns false and says why in *why (the port is taken, say; or the
    // server was started before: a stopped server is not started again).
    bool Start(const std::string& address, int port, std::string* why);
    // The port listened on; 0 before Start.
    int Port() const { return port_; }
    // Ends every response and waits for the server's threads (a client
    // stuck in a write holds its thread up to the write time-out, 2 s).
    void Stop();

    // Tell the page's followers what changed; each reads the model now.
    void PublishSlots();
    void PublishSummary();
    void PublishAttempt(const TWebAttempt& attempt);
    void PublishStations();

    std::size_t EventClients() const { return clients_.Count(); }
    std::size_t DroppedEventClients() const { return clients_.Dropped(); }

private:
    void Publish(const std::string& event, const std::string& data);

    const TWebModel& model_;
    TEventClients clients_;
    std::unique_ptr<TGuardedHttpServer> server_;
    std::thread thread_;
    int port_ = 0;
    bool started_ = false;
};
