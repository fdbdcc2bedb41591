#include "web/station_web_server.h"

#include "protocol/result_codes.h"
#include "web/attempt_query.h"
#include "web/guarded_http_server.h"
#include "web/listen_address.h"
#include "web/socket_calls.h"
#include "web/web_json.h"
#include "web/web_page.h"

#include <atomic>
#include <random>

namespace {

// A follower that hears nothing for this long gets a comment line, so that
// a connection a proxy or the network dropped is noticed.
constexpr std::chrono::milliseconds EVENT_KEEP_ALIVE{15000};
// How long the browser waits before it reconnects to /events.
constexpr int EVENT_RETRY_MS = 1000;
// A client that takes no byte for this long is cut off.
constexpr time_t WRITE_TIMEOUT_S = 2;
// Threads for everything but the followers of /events, which have their own.
constexpr std::size_t REQUEST_THREADS = 8;

void SendJson(httplib::Response& res, int status, const nlohmann::json& json)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(json.dump(), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& message)
{
    SendJson(res, status, {{"error", message}});
}

// A fresh nonce a response: the page's own script and style run, and
// nothing a value could smuggle into the markup would.
std::string Nonce()
{
    static thread_local std::random_device random;
    std::string nonce;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        nonce += part;
    }
    return nonce;
}

// Every `mark` in `page` replaced with `text`.
void ReplaceAll(std::string* page, const std::string& mark, const std::string& text)
{
    for (std::size_t at = page->find(mark); at != std::string::npos;
         at = page->find(mark, at + text.size())) {
        page->replace(at, mark.size(), text);
    }
}

// The protocol's result codes by number, {"-1": ["ERR_LINK", "the link ..."]},
// so that the page names a code as every other front end does.
std::string ResultCodesJson()
{
    nlohmann::json codes = nlohmann::json::object();
    for (int code = -1; ResultCodeName(code)[0] != '\0'; --code) {
        codes[std::to_string(code)] = {ResultCodeName(code), ResultCodeMeaning(code)};
    }
    // Inside the page's markup: no text of it may close its element.
    std::string text = codes.dump();
    ReplaceAll(&text, "<", "\\u003c");
    return text;
}

std::string PageWithNonce(const std::string& nonce)
{
    static const std::string codes = ResultCodesJson();
    std::string page(WebPage());
    ReplaceAll(&page, "KORVAT_RESULT_CODES", codes);
    ReplaceAll(&page, "KORVAT_NONCE", nonce);
    return page;
}

// The page's icon (also linked from the page itself, as data), so that a
// browser's own look for /favicon.ico finds one.
constexpr const char* ICON_SVG =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'>"
    "<rect width='16' height='16' rx='3' fill='#20262e'/>"
    "<path d='M4 3v10M4 8l6-5M4 8l6 5' stroke='#fff' stroke-width='2' fill='none'/></svg>";

}  // namespace

TStationWebServer::TStationWebServer(const TWebModel& model)
    : model_(model), clients_(EVENT_CLIENTS_MOST, EVENT_BUFFER_BYTES)
{
}

TStationWebServer::~TStationWebServer()
{
    Stop();
}

bool TStationWebServer::Start(const std::string& address, int port, std::string* why)
{
    if (started_) {
        *why = "the station's page was started before";
        return false;
    }
    started_ = true;
    TGuardedHttpServer::TLimits limits;
    limits.apiThreads = REQUEST_THREADS;
    limits.followers = EVENT_CLIENTS_MOST;
    limits.perAddress = CONNECTIONS_PER_ADDRESS;
    server_ = std::make_unique<TGuardedHttpServer>(limits);
    TGuardedHttpServer& server = *server_;
    server.set_write_timeout(WRITE_TIMEOUT_S, 0);
    // httplib's own options share the port: a second station on it would
    // get half the browsers. Only the restart's lingering connections may.
    server.set_socket_options(OwnListeningPort);
    // The page only shows: nothing in it starts, stops or changes anything.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET" || req.method == "HEAD") {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        res.set_header("Allow", "GET, HEAD");
        SendError(res, 405, req.method + " is not served: the station's page and API only show");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        const std::string nonce = Nonce();
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" +
                           nonce +
                           "'; connect-src 'self'; img-src 'self' data:; base-uri 'none'; "
                           "form-action 'none'; frame-ancestors 'none'");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Cache-Control", "no-store");
        res.set_content(PageWithNonce(nonce), "text/html; charset=utf-8");
    });
    server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "max-age=86400");
        res.set_content(ICON_SVG, "image/svg+xml");
    });
    server.Get("/api/slots", [this](const httplib::Request&, httplib::Response& res) {
        SendJson(res, 200, WebJson(model_.Slots()));
    });
    server.Get("/api/summary", [this](const httplib::Request&, httplib::Response& res) {
        SendJson(res, 200, WebJson(model_.Station(), model_.Summary()));
    });
    server.Get("/api/stations", [this](const httplib::Request&, httplib::Response& res) {
        SendJson(res, 200, WebJson(model_.Stations()));
    });
    server.Get("/api/attempts", [this](const httplib::Request& req, httplib::Response& res) {
        TWebAttemptQuery query;
        std::string problem;
        if (!ParseAttemptQuery(req.params, &query, &problem)) {
            SendError(res, 400, problem);
            return;
        }
        SendJson(res, 200, WebJson(model_.Attempts(query)));
    });
    server.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
        // Followers have a pool of their own; this route never holds an
        // API thread (a path spelt otherwise reaches it there).
        std::shared_ptr<TEventClient> client =
            TGuardedHttpServer::ServingFollower() ? clients_.Join() : nullptr;
        if (!client) {
            SendError(res, 503, "too many followers of /events; try again later");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        auto first = std::make_shared<bool>(true);
        res.set_chunked_content_provider(
            "text/event-stream",
            [client, first](std::size_t, httplib::DataSink& sink) {
                std::string chunk;
                if (*first) {
                    *first = false;
                    chunk = "retry: " + std::to_string(EVENT_RETRY_MS) + "\n\n";
                } else if (!client->Take(&chunk, EVENT_KEEP_ALIVE)) {
                    return false;
                }
                if (chunk.empty()) {
                    chunk = ": still here\n\n";
                }
                return sink.write(chunk.data(), chunk.size());
            },
            [this, client](bool) { clients_.Leave(client); });
    });
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (res.status == 404) {
            SendError(res, 404, "no such page: " + req.path);
        }
    });

    const std::string host = address.empty() ? WEB_DEFAULT_ADDRESS : address;
    const bool bound = port == 0 ? (port_ = server.bind_to_any_port(host)) > 0
                                 : server.bind_to_port(host, port);
    if (!bound) {
        *why = "cannot listen on " + host + ":" + std::to_string(port) +
               " (the port is taken, or the address is not this machine's)";
        server_.reset();
        port_ = 0;
        return false;
    }
    if (port != 0) {
        port_ = port;
    }
    if (!server.StartGuard()) {
        *why = "cannot start the page's connection threads";
        server_.reset();
        port_ = 0;
        return false;
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([&server, ended] {
        server.listen_after_bind();
        *ended = true;
    });
    // httplib's stop() does nothing before its loop runs (and the loop would
    // then never end), so Start returns only once it runs: a moment.
    while (!server.is_running() && !*ended) {
        std::this_thread::yield();
    }
    return true;
}

void TStationWebServer::Stop()
{
    if (!server_) {
        return;
    }
    clients_.Close();
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    server_->StopGuard();
    server_.reset();
    port_ = 0;
}

void TStationWebServer::Publish(const std::string& event, const std::string& data)
{
    clients_.Publish("event: " + event + "\ndata: " + data + "\n\n");
}

void TStationWebServer::PublishSlots()
{
    Publish("slots", WebJson(model_.Slots()).dump());
}

void TStationWebServer::PublishSummary()
{
    Publish("summary", WebJson(model_.Station(), model_.Summary()).dump());
}

void TStationWebServer::PublishAttempt(const TWebAttempt& attempt)
{
    Publish("attempt", WebJson(attempt).dump());
}

void TStationWebServer::PublishStations()
{
    Publish("stations", WebJson(model_.Stations()).dump());
}
