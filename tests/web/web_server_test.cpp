// The station's page and API over real HTTP on loopback, with httplib's
// client: the shapes, the filters, the refusals, and the event stream's
// bounded buffers.

#include "web/attempt_query.h"
#include "web/listen_address.h"
#include "web/socket_calls.h"
#include "web/station_web_server.h"
#include "web/web_memory_model.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <set>
#include <thread>

namespace {

using nlohmann::json;

// The log export's columns (docs/station.md): an attempt has these names.
const std::set<std::string> LOG_COLUMNS = {
    "id", "started_utc", "ended_utc", "host", "program_version", "image_name", "image_sha256",
    "slot_label", "place", "serial", "port", "route", "result", "exit_status", "failed_step",
    "failed_address", "result_code", "attempts", "duration_s", "bytes_sent", "bytes_received",
    "signal"};

// Returns the names as a set, so a comparison ignores their order yet fails on a missing name as
// well as on an extra one.
std::set<std::string> Keys(const json& object)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.insert(key);
    }
    return keys;
}

// Builds a finished attempt for the fixture and the model tests. Whatever is not set here keeps
// TWebAttempt's defaults, which is how the tests come by fields with nothing to show, such as
// `signal`.
TWebAttempt Attempt(std::int64_t id, const std::string& started, const std::string& serial,
                    bool ok)
{
    TWebAttempt a;
    a.id = id;
    a.startedUtc = started;
    a.endedUtc = started;
    a.slotLabel = "A1";
    a.place = "1-1.1";
    a.serial = serial;
    a.result = ok ? "success" : "programming error";
    // Only a failed attempt gets a step, an address and a code; on a success they stay unset, and
    // the API has to give the step as null.
    if (!ok) {
        a.failedStep = "erase";
        a.failedAddress = 0xA40;
        a.resultCode = -1;
    }
    // Four decimals on purpose: the API is expected to give 26.412, so the rounding to three
    // places shows.
    a.durationSeconds = 26.4124;
    return a;
}

// Waits (polling the server's own count) until `count` clients follow
// /events; the socket work happens on the server's threads.
bool WaitForEventClients(const TStationWebServer& server, std::size_t count)
{
    // The count must match exactly, so a caller waits for the number of followers it expects at
    // that moment. 5000 rounds of at least 1 ms give the server some 5 s or more before the wait
    // fails.
    for (int i = 0; i < 5000; ++i) {
        if (server.EventClients() == count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A connection to the server on loopback `port` (httplib.h brings each
// system's socket calls), with a receive buffer of `receiveBuffer` bytes
// when not 0; INVALID_SOCKET when it cannot be made.
TSocket ConnectLoopback(int port, int receiveBuffer = 0)
{
    const TSocket sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock == INVALID_SOCKET) {
        return sock;
    }
    // Set before connect(), because the receive window is first advertised in the TCP handshake; a
    // buffer shrunk later could leave the larger window already offered.
    if (receiveBuffer != 0) {
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                   sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // The caller gets only INVALID_SOCKET and could not close this socket itself.
        CloseSocket(sock);
        return INVALID_SOCKET;
    }
    return sock;
}

// Sends all of `request` on `sock`; whether it went.
bool SendAll(TSocket sock, const std::string& request)
{
    // One send() and no loop: a partly sent request counts as a failure. The requests here are
    // short enough to go in one call.
    return send(sock, request.data(), static_cast<int>(request.size()), 0) ==
           static_cast<long>(request.size());
}

// Sends `request` on a connection of its own and returns all that comes
// back until the server closes it (or 5 s pass with nothing: the test's
// patience).
std::string Exchange(int port, const std::string& request)
{
    const TSocket sock = ConnectLoopback(port);
    std::string received;
    if (sock != INVALID_SOCKET && SendAll(sock, request)) {
        std::vector<TSocketWait> wait{TSocketWait{sock}};
        char chunk[4096];
        long n = 0;
        // The order of the conditions matters: recv() is reached only once the socket is reported
        // ready, so a silent server ends the loop instead of blocking the test. The 5 s start anew
        // with each chunk, and a recv() of 0 is the server's close.
        while (WaitReadable(wait, 5000) && wait.front().ready &&
               (n = recv(sock, chunk, sizeof chunk, 0)) > 0) {
            received.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Also reached when sending failed. The result is then empty, just as when no connection was
    // made, so callers see either case as missing status lines.
    if (sock != INVALID_SOCKET) {
        CloseSocket(sock);
    }
    return received;
}

// The status lines in `received`, in order.
std::vector<std::string> StatusLines(const std::string& received)
{
    std::vector<std::string> lines;
    // Searches the whole text, bodies included, so it suits answers whose bodies do not contain
    // "HTTP/1.1 " themselves. If the last line was cut off before its "\r\n", substr takes what is
    // left.
    for (std::size_t at = received.find("HTTP/1.1 "); at != std::string::npos;
         at = received.find("HTTP/1.1 ", at + 1)) {
        lines.push_back(received.substr(at, received.find("\r\n", at) - at));
    }
    return lines;
}

// Runs a server on a port of its own for each test, over a model with known contents. The tests'
// expected numbers come from SetUp, so a change there has to be carried into them.
class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model_.SetStation({"bench A", "Korvat 1V03", "9c1f"});
        // The running slot has an empty result and reason, the failed one below an empty serial
        // and -1.0 seconds left; all four are expected as null in the JSON.
        TWebSlot running{"A1", "1-1.1", "KV1", "erase", 0.25, 12.5, "", "", false};
        TWebSlot failed{"A2", "1-1.2", "", "erase", 0.4, -1.0, "programming error",
                        "at erase 0x000A40 (ERR_LINK)", true};
        model_.SetSlot(running);
        model_.SetSlot(failed);
        // The start times lie around midnight: attempt 1 begins one second before 14 December, so
        // a filter from that date must leave it out and keep 2 and 3. Serial KV1 appears twice,
        // for the serial filter.
        model_.SetAttempt(Attempt(1, "2026-12-13T23:59:59Z", "KV1", true));
        model_.SetAttempt(Attempt(2, "2026-12-14T08:00:00Z", "KV2", false));
        model_.SetAttempt(Attempt(3, "2026-12-14T09:30:00Z", "KV1", true));
        TWebSummary summary;
        // In order: succeeded, failed, devices per hour, stopped. The yield expected from it is 2
        // of 3, or 66.667 %; the stopped attempt does not count towards it.
        summary.sinceStart = {2, 1, 3.5, 1};
        // The numbers after the hour are succeeded, failed and stopped; the first row leaves
        // stopped at its default.
        summary.devicesPerHour = {{"2026-12-14T08:00:00Z", 0, 1}, {"2026-12-14T09:00:00Z", 1, 0, 1}};
        // An empty step and a missing code are expected as null in the JSON, not as "" or 0.
        summary.failures = {{"erase", -1, 1}, {"", std::nullopt, 2}};
        model_.SetSummary(summary);
        std::string why;
        // Port 0 lets the system pick a free port, so tests can run side by side. The real number
        // is known only after Start, hence the client is made after it.
        ASSERT_TRUE(server_.Start("127.0.0.1", 0, &why)) << why;
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_.Port());
    }

    // Fetches `path` and checks status and content type, for error answers too. The checks are
    // EXPECTs because gtest's ASSERTs need a function returning void; without an answer it returns
    // a null JSON. A body that is not JSON makes parse throw, which fails the test.
    json GetJson(const std::string& path, int status = 200)
    {
        const auto res = client_->Get(path.c_str());
        EXPECT_TRUE(res) << path;
        if (!res) {
            return nullptr;
        }
        EXPECT_EQ(res->status, status) << path << ": " << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << path;
        return json::parse(res->body);
    }

    // Declared before the server, which reads from it: members are destroyed in reverse order, so
    // the model outlives the server's threads.
    TWebMemoryModel model_;
    TStationWebServer server_{model_};
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(WebServerTest, SlotsCarryTheStationsFieldNamesWithNullForWhatIsUnknown)
{
    const json slots = GetJson("/api/slots");
    ASSERT_EQ(slots.size(), 2u);
    const std::set<std::string> names = {"slot", "place", "serial", "phase", "progress", "left_s",
                                         "result", "reason", "already_upgraded"};
    EXPECT_EQ(Keys(slots[0]), names);
    EXPECT_EQ(slots[0]["slot"], "A1");
    // 0.25 and 12.5 are exact in binary, so comparing them for equality is sound.
    EXPECT_EQ(slots[0]["progress"], 0.25);
    EXPECT_EQ(slots[0]["left_s"], 12.5);
    EXPECT_TRUE(slots[0]["result"].is_null());
    EXPECT_TRUE(slots[0]["reason"].is_null());
    EXPECT_TRUE(slots[1]["serial"].is_null());
    EXPECT_TRUE(slots[1]["left_s"].is_null());
    EXPECT_EQ(slots[1]["result"], "programming error");
    EXPECT_EQ(slots[1]["reason"], "at erase 0x000A40 (ERR_LINK)");
    EXPECT_EQ(slots[1]["already_upgraded"], true);
}

TEST_F(WebServerTest, AttemptsCarryTheLogExportsColumns)
{
    const json attempts = GetJson("/api/attempts");
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_EQ(Keys(attempts[0]), LOG_COLUMNS);
    // The list comes newest first (3, 2, 1), so index 1 is attempt 2, the failed one, and index 0
    // is attempt 3, a success.
    const json& failed = attempts[1];
    EXPECT_EQ(failed["id"], 2);
    EXPECT_EQ(failed["failed_step"], "erase");
    EXPECT_EQ(failed["failed_address"], 0xA40);
    EXPECT_EQ(failed["result_code"], -1);
    EXPECT_EQ(failed["duration_s"], 26.412);
    EXPECT_TRUE(attempts[0]["failed_step"].is_null());
    EXPECT_TRUE(attempts[0]["signal"].is_null());
}

TEST_F(WebServerTest, SummaryHoldsTheHeaderCountersAndPlots)
{
    const json summary = GetJson("/api/summary");
    EXPECT_EQ(Keys(summary), (std::set<std::string>{"station", "image_name", "image_sha256",
                                                    "rate_window_min", "since_start", "today",
                                                    "devices_per_hour", "failures"}));
    EXPECT_EQ(summary["rate_window_min"], 60);
    EXPECT_EQ(summary["station"], "bench A");
    EXPECT_EQ(summary["image_sha256"], "9c1f");
    EXPECT_EQ(summary["since_start"],
              json({{"succeeded", 2}, {"failed", 1}, {"stopped", 1}, {"yield_pct", 66.667},
                    {"devices_per_hour", 3.5}}));
    // No device today: no yield, rather than 0 %; and no rate yet, rather
    // than 0 devices an hour.
    EXPECT_TRUE(summary["today"]["yield_pct"].is_null());
    EXPECT_TRUE(summary["today"]["devices_per_hour"].is_null());
    EXPECT_EQ(summary["devices_per_hour"][1],
              json({{"hour_utc", "2026-12-14T09:00:00Z"}, {"succeeded", 1}, {"failed", 0},
                    {"stopped", 1}}));
    EXPECT_EQ(summary["failures"][0], json({{"failed_step", "erase"}, {"result_code", -1}, {"count", 1}}));
    EXPECT_EQ(summary["failures"][1], json({{"failed_step", nullptr}, {"result_code", nullptr}, {"count", 2}}));
}

TEST_F(WebServerTest, AttemptFiltersPickNewestFirst)
{
    // `ids` gives the order as well as the choice. "limit=1" yields 3, so the limit cuts after
    // sorting and keeps the newest. The last query decodes to an HTML tag and must simply match no
    // serial, with an empty list and status 200.
    const struct {
        const char* query;
        std::vector<int> ids;
    } cases[] = {
        {"", {3, 2, 1}},
        {"?serial=KV1", {3, 1}},
        {"?serial=KV9", {}},
        {"?since=2026-12-14", {3, 2}},
        {"?since=2026-12-14T09:00:00Z", {3}},
        {"?limit=1", {3}},
        {"?serial=KV1&since=2026-12-14&limit=5", {3}},
        {"?serial=%3Cimg%20src%3Dx%3E", {}},
    };
    for (const auto& each : cases) {
        const json attempts = GetJson(std::string("/api/attempts") + each.query);
        std::vector<int> ids;
        for (const json& attempt : attempts) {
            ids.push_back(attempt["id"].get<int>());
        }
        EXPECT_EQ(ids, each.ids) << each.query;
    }
}

TEST_F(WebServerTest, BadQueryIsAnsweredWith400AndSaysWhy)
{
    // `says` is a part of the expected message, not all of it. The cases sit at the edges: a day
    // February does not have, hour 24, and 0 and 1001 just outside the limit's range. A repeated
    // parameter is refused even though both of its values are valid.
    const struct {
        const char* query;
        const char* says;
    } cases[] = {
        {"?since=yesterday", "since=\"yesterday\" is not a date"},
        {"?since=2026-02-30", "since=\"2026-02-30\""},
        {"?since=2026-12-14T24:00:00Z", "since="},
        {"?since=", "since=\"\""},
        {"?limit=0", "limit=\"0\" is not a whole number from 1 to 1000"},
        {"?limit=1001", "limit=\"1001\""},
        {"?limit=5x", "limit=\"5x\""},
        {"?limit=-1", "limit=\"-1\""},
        {"?serial=", "serial= is empty"},
        {"?limit=1&limit=2", "\"limit\" given more than once"},
        {"?user=root", "unknown parameter \"user\""},
    };
    for (const auto& each : cases) {
        const json error = GetJson(std::string("/api/attempts") + each.query, 400);
        ASSERT_TRUE(error.contains("error")) << each.query;
        EXPECT_NE(error["error"].get<std::string>().find(each.says), std::string::npos)
            << each.query << ": " << error["error"];
    }
}

TEST_F(WebServerTest, OnlyShowsEveryOtherMethodIs405)
{
    // One path of each sort: the page, the API and the stream. A POST to /events must get a plain
    // answer and not open a stream, or the client's call would not come back.
    for (const auto* path : {"/", "/api/slots", "/events"}) {
        const httplib::Result answers[] = {
            client_->Post(path, "{}", "application/json"),
            client_->Put(path, "{}", "application/json"),
            client_->Delete(path),
            client_->Patch(path, "{}", "application/json"),
            client_->Options(path),
        };
        for (const auto& res : answers) {
            ASSERT_TRUE(res) << path;
            EXPECT_EQ(res->status, 405) << path;
            EXPECT_EQ(res->get_header_value("Allow"), "GET, HEAD");
            EXPECT_NE(res->body.find("only show"), std::string::npos);
        }
    }
    // A GET to an unknown path is a 404, not a 405, and its body is JSON like the API's other
    // errors.
    const json missing = GetJson("/api/nothing", 404);
    EXPECT_EQ(missing["error"], "no such page: /api/nothing");
}

TEST_F(WebServerTest, PageIsEmbeddedWithAFreshNonceAndFetchesNothingElsewhere)
{
    const auto first = client_->Get("/");
    const auto second = client_->Get("/");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->get_header_value("Content-Type"), "text/html; charset=utf-8");
    const std::string policy = first->get_header_value("Content-Security-Policy");
    const std::size_t at = policy.find("'nonce-");
    ASSERT_NE(at, std::string::npos) << policy;
    // 7 is the length of "'nonce-" with its opening quote; the nonce runs from there to the
    // closing quote.
    const std::string nonce = policy.substr(at + 7, policy.find('\'', at + 7) - at - 7);
    EXPECT_EQ(nonce.size(), 32u);
    // The browser runs the inline script only if its nonce equals the one in the header, so both
    // must come from the same answer.
    EXPECT_NE(first->body.find("<script nonce=\"" + nonce + "\">"), std::string::npos);
    // Two loads must differ in their policy; a nonce that stayed the same could be known in
    // advance and would protect nothing.
    EXPECT_NE(policy, second->get_header_value("Content-Security-Policy"));
    EXPECT_EQ(first->body.find("KORVAT_NONCE"), std::string::npos);
    EXPECT_EQ(first->body.find("innerHTML"), std::string::npos);
    // The only address in the page is SVG's namespace, which is a name.
    std::string rest = first->body;
    // Looks at every "http" in the page, so an https address or even an attribute such as
    // http-equiv would fail too. 26 is the length of the one permitted name.
    for (std::size_t found = rest.find("http"); found != std::string::npos; found = rest.find("http", found + 1)) {
        EXPECT_EQ(rest.compare(found, 26, "http://www.w3.org/2000/svg"), 0) << rest.substr(found, 40);
    }
}

TEST_F(WebServerTest, EventsCarryWhatThePublisherSays)
{
    std::string received;
    std::thread follower([this, &received] {
        httplib::Client client("127.0.0.1", server_.Port());
        // The receiver's return value keeps the stream open while true. It turns false once the
        // attempt event has arrived with the blank line that ends it, so the Get returns and the
        // thread can be joined.
        client.Get("/events", [&received](const char* data, std::size_t length) {
            received.append(data, length);
            return received.find("event: attempt") == std::string::npos ||
                   received.find("\n\n", received.find("event: attempt")) == std::string::npos;
        });
    });
    // Publishing has to wait until the server counts the follower; otherwise the events could go
    // out before there is anyone to receive them.
    ASSERT_TRUE(WaitForEventClients(server_, 1));
    TWebSlot slot{"A1", "1-1.1", "KV1", "done", 1.0, -1.0, "success", "", false};
    model_.SetSlot(slot);
    server_.PublishSlots();
    server_.PublishSummary();
    server_.PublishAttempt(Attempt(4, "2026-12-14T10:00:00Z", "KV4", true));
    // The follower's thread writes `received` without a lock, so it may be read only after this
    // join.
    follower.join();
    // rfind with position 0 asks whether the text starts with this. The retry field tells an
    // EventSource to wait 1000 ms before it reconnects.
    EXPECT_EQ(received.rfind("retry: 1000\n\n", 0), 0u) << received;
    const std::size_t slots = received.find("event: slots\ndata: ");
    ASSERT_NE(slots, std::string::npos) << received;
    // 19 is the length of "event: slots\ndata: ": 12 for the event's name line, 1 for the newline
    // and 6 for "data: ". The JSON stands on a single line, so it ends at the next newline.
    const std::size_t data = slots + 19;
    const json published = json::parse(received.substr(data, received.find('\n', data) - data));
    EXPECT_EQ(published[0]["result"], "success");
    EXPECT_NE(received.find("event: summary\ndata: {"), std::string::npos);
    EXPECT_NE(received.find("\"serial\":\"KV4\""), std::string::npos);
    // A follower that went away is let go at the next writes to it.
    bool left = false;
    // Publishes again and again because a closed connection shows only when something is written
    // to it, and the first write after the close may still succeed.
    for (int i = 0; i < 5000 && !left; ++i) {
        server_.PublishSlots();
        left = server_.EventClients() == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(left);
}

// A client that connects to /events and never reads: the station's
// publishing must not wait for it, it is dropped when its buffer fills,
// and everyone else is still served.
TEST_F(WebServerTest, ClientThatStopsReadingIsDroppedAndBlocksNothing)
{
    // A small window, so the kernel holds little.
    const TSocket stuck = ConnectLoopback(server_.Port(), 4096);
    ASSERT_NE(stuck, INVALID_SOCKET);
    ASSERT_TRUE(SendAll(stuck, "GET /events HTTP/1.1\r\nHost: station\r\n\r\n"));
    ASSERT_TRUE(WaitForEventClients(server_, 1));

    // 8 KiB an event; far more than the buffer and the kernel's together.
    TWebAttempt big = Attempt(9, "2026-12-14T10:00:00Z", std::string(8192, 'K'), true);
    int published = 0;
    // The bound makes the test fail rather than run forever if the client is never dropped: 20000
    // events of 8 KiB are about 160 MB.
    while (server_.DroppedEventClients() == 0 && published < 20000) {
        server_.PublishAttempt(big);
        ++published;
    }
    EXPECT_EQ(server_.DroppedEventClients(), 1u) << "after " << published << " events";
    // The drop must also take the client off the live count; the wait for exactly one follower
    // further down relies on it.
    EXPECT_EQ(server_.EventClients(), 0u);

    // The stuck client still holds its connection; others are served.
    const json slots = GetJson("/api/slots");
    EXPECT_EQ(slots.size(), 2u);
    std::string received;
    std::thread follower([this, &received] {
        httplib::Client client("127.0.0.1", server_.Port());
        client.Get("/events", [&received](const char* data, std::size_t length) {
            received.append(data, length);
            // Stops at the event's name without waiting for its end; here it matters only that the
            // new follower is served.
            return received.find("event: slots") == std::string::npos;
        });
    });
    ASSERT_TRUE(WaitForEventClients(server_, 1));
    server_.PublishSlots();
    follower.join();
    EXPECT_NE(received.find("event: slots"), std::string::npos);
    // Closed only now, so that all the checks above run while the stuck connection is still open.
    CloseSocket(stuck);
}

TEST_F(WebServerTest, OneFollowerTooManyIsTurnedAwayWith503)
{
    std::vector<TSocket> followers;
    for (std::size_t i = 0; i < TStationWebServer::EVENT_CLIENTS_MOST; ++i) {
        const TSocket follower = ConnectLoopback(server_.Port());
        ASSERT_NE(follower, INVALID_SOCKET);
        // The sockets are kept open to the end of the test; closing one would free a place and the
        // extra follower might be let in.
        followers.push_back(follower);
        ASSERT_TRUE(SendAll(follower, "GET /events HTTP/1.1\r\nHost: station\r\n\r\n"));
        // One at a time: httplib listens with a backlog of 5, and a
        // connection the queue drops waits a second for its retry.
        ASSERT_TRUE(WaitForEventClients(server_, i + 1));
    }
    ASSERT_TRUE(WaitForEventClients(server_, TStationWebServer::EVENT_CLIENTS_MOST));
    // A client of its own, so that client_ stays free for the API request below.
    httplib::Client extra("127.0.0.1", server_.Port());
    const auto res = extra.Get("/events");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_NE(res->body.find("too many followers"), std::string::npos);
    // The API is still answered with every follower's thread taken.
    EXPECT_EQ(GetJson("/api/slots").size(), 2u);
    for (const TSocket follower : followers) {
        CloseSocket(follower);
    }
}

// Pipelined requests are each answered, in order, on the one connection.
TEST_F(WebServerTest, PipelinedRequestsAreEachAnsweredInOrder)
{
    const std::string get = "GET /api/slots HTTP/1.1\r\nHost: station\r\n\r\n";
    // The POST's body is "GET /nope", exactly its 9 bytes. If the server refused the POST without
    // taking the body off the connection, those bytes would run into the next request and the
    // fourth answer would not be 200. "Connection: close" on the last request ends Exchange
    // without its 5 s wait.
    const std::string received =
        Exchange(server_.Port(), get + "GET /api/summary HTTP/1.1\r\nHost: station\r\n\r\n" +
                                     "POST /api/slots HTTP/1.1\r\nHost: station\r\n"
                                     "Content-Length: 9\r\n\r\nGET /nope" +
                                     get + "GET /nope HTTP/1.1\r\nHost: station\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusLines(received),
              (std::vector<std::string>{"HTTP/1.1 200 OK", "HTTP/1.1 200 OK",
                                        "HTTP/1.1 405 Method Not Allowed", "HTTP/1.1 200 OK",
                                        "HTTP/1.1 404 Not Found"}))
        << received;
    // Only the summary has this key, so the second 200 is really the answer to the second request.
    EXPECT_NE(received.find("\"since_start\""), std::string::npos);
}

// A request whose length two readers could take differently is refused
// before anything routes it, and the connection closed after the answer.
TEST_F(WebServerTest, AmbiguousLengthsAreAnswered400AndClosed)
{
    // Ends without the blank line, so that each framing below can add its own headers before the
    // body.
    const std::string get = "GET /api/slots HTTP/1.1\r\nHost: station\r\n";
    for (const std::string& framing :
         {std::string("Content-Length: 1\r\nContent-Length: 2\r\n\r\nab"),
          std::string("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n")}) {
        // A second, complete request follows the ambiguous one. Exactly one status line shows that
        // it was not answered on the same connection.
        const std::string received = Exchange(server_.Port(), get + framing + get + "\r\n");
        EXPECT_EQ(StatusLines(received), std::vector<std::string>{"HTTP/1.1 400 Bad Request"})
            << received;
        EXPECT_NE(received.find("the request's length is ambiguous"), std::string::npos);
    }
    // Closing that connection must not affect the server: a new request is served as usual.
    EXPECT_EQ(GetJson("/api/slots").size(), 2u);
}

TEST(StationWebServerTest, APortTakenOrASecondStartIsRefusedWithWhy)
{
    TWebMemoryModel model;
    TStationWebServer first(model);
    std::string why;
    ASSERT_TRUE(first.Start("127.0.0.1", 0, &why)) << why;
    TStationWebServer second(model);
    EXPECT_FALSE(second.Start("127.0.0.1", first.Port(), &why));
    EXPECT_NE(why.find("cannot listen on 127.0.0.1:" + std::to_string(first.Port())), std::string::npos) << why;
    // Port 0 would be free, so this refusal comes from the server having been started already and
    // not from the address.
    EXPECT_FALSE(first.Start("127.0.0.1", 0, &why));
    EXPECT_EQ(why, "the station's page was started before");
}

TEST(ListenAddressTest, PortsAddressesAndWhatIsLoopback)
{
    const struct {
        const char* text;
        bool ok;
        const char* address;
        int port;
        bool loopback;
    } cases[] = {
        {"8080", true, "127.0.0.1", 8080, true},
        {"0", true, "127.0.0.1", 0, true},
        {"0.0.0.0:80", true, "0.0.0.0", 80, false},
        {"127.0.0.2:80", true, "127.0.0.2", 80, true},
        {"192.168.1.20:8080", true, "192.168.1.20", 8080, false},
        {"[::1]:8080", true, "::1", 8080, true},
        {"[::]:8080", true, "::", 8080, false},
        {"localhost:8080", true, "localhost", 8080, true},
        {"127.0.0.1.evil:80", true, "127.0.0.1.evil", 80, false},
        {"65536", false, "", 0, false},
        {"-1", false, "", 0, false},
        {"http", false, "", 0, false},
        {":8080", false, "", 0, false},
        {"::1:8080", false, "", 0, false},
        {"", false, "", 0, false},
    };
    for (const auto& each : cases) {
        TListenAddress listen;
        std::string why;
        ASSERT_EQ(ParseListenAddress(each.text, &listen, &why), each.ok) << each.text << ": " << why;
        if (each.ok) {
            EXPECT_EQ(listen.address, each.address) << each.text;
            EXPECT_EQ(listen.port, each.port) << each.text;
            EXPECT_EQ(IsLoopbackAddress(listen.address), each.loopback) << each.text;
        } else {
            EXPECT_NE(why.find(each.text), std::string::npos) << why;
        }
    }
}

TEST(WebMemoryModelTest, AnAttemptsEndReplacesItsStartAndTheOldestGoFirst)
{
    TWebMemoryModel model;
    TWebAttempt running = Attempt(1, "2026-12-14T10:00:00Z", "KV1", true);
    running.result = "running";
    running.endedUtc.clear();
    model.SetAttempt(running);
    // The same id again: the model must overwrite the running entry, not add a second one.
    model.SetAttempt(Attempt(1, "2026-12-14T10:00:00Z", "KV1", true));
    std::vector<TWebAttempt> all = model.Attempts({"", "", ATTEMPT_LIMIT_MOST});
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].result, "success");
    // Ids 2 to MAX_KEPT_ATTEMPTS + 1 are as many attempts as the model keeps, so together with
    // attempt 1 there is one too many. With a maximum of 3 they would be 2, 3 and 4, and attempt 1
    // has to go.
    for (std::int64_t id = 2; id <= static_cast<std::int64_t>(TWebMemoryModel::MAX_KEPT_ATTEMPTS) + 1; ++id) {
        model.SetAttempt(Attempt(id, "2026-12-14T11:00:00Z", "KV2", true));
    }
    // Asks by serial because only attempt 1 had KV1: an empty answer then means it was discarded,
    // not that the query's limit cut it off.
    all = model.Attempts({"", "KV1", ATTEMPT_LIMIT_MOST});
    EXPECT_TRUE(all.empty());
}

}  // namespace
