// korvat-flash station --http as a user runs it: the simulated D2XX
// library with two devices, the page's API read over real HTTP while the
// station runs, and what it says checked against the station log.

#include "json_lines.h"
#include "support/child_process.h"
#include "support/file_output_child.h"
#include "support/signed_release.h"
#include "support/temp_dir.h"
#include "support/temp_file.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::seconds;
using TJson = nlohmann::json;

// Both tests run the built program as a child process on simulated devices, learn the page's port
// from its standard error, and poll the JSON API until the expected attempts have succeeded. The
// remaining API answers are fetched while the station still runs; then it is interrupted and must
// exit with 0. Only after that are the answers checked, in the first test against rows exported
// from the log by a second run of the program.
const std::string FLASH = KORVAT_FLASH_PATH;

// A failed request or a status other than 200 gives a null value, and a body that is not JSON
// gives a discarded one, since parsing runs with exceptions off. Neither is an array or an object,
// so a poll simply tries again.
TJson Get(httplib::Client& client, const std::string& path)
{
    const auto response = client.Get(path);
    if (!response || response->status != 200) {
        return TJson();
    }
    return TJson::parse(response->body, nullptr, false);
}

// Polls `path` until `done` holds (a few seconds at most).
TJson GetUntil(httplib::Client& client, const std::string& path,
               bool (*done)(const TJson& answer))
{
    // The last answer is returned even when the 30 seconds run out with `done` still false, so
    // callers must assert on what they get. `done` is a plain function pointer, which takes only
    // lambdas without captures.
    TJson answer;
    const auto end = std::chrono::steady_clock::now() + seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        answer = Get(client, path);
        if (done(answer)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return answer;
}

// The port the station says its page is at; 0 when it said none.
int PagePort(const std::string& err)
{
    const std::string prefix = "the station's page is at http://127.0.0.1:";
    const std::size_t at = err.find(prefix);
    return at == std::string::npos ? 0 : std::stoi(err.substr(at + prefix.size()));
}

TEST(StationWebProcess, TheApiShowsTheSlotsLiveAndAgreesWithTheLog)
{
    const TTempFile scenarioFile("station_web_scenario", ".txt");
    // The stream is a temporary, closed at the end of this statement, so the scenario is on disk
    // before the station starts.
    std::ofstream(scenarioFile.Path()) << "baud = 115200\n"
                                          "device = Nembra, KV000101\n"
                                          "device = Nembra, KV000102\n";
    const std::string log = TestPath("web_log.sqlite");
    TFileOutputChild station({FLASH, "station", "--simulate", "--fast", "--settle", "0",
                              "--log", log, "--http", "0", "--station-name", "line 2"},
                             {{"KORVAT_SIM_SCENARIO", scenarioFile.Path()}},
                             TestPath("web.out"), TestPath("web.err"));
    ASSERT_TRUE(station.WaitFor("the station's page is at", 1, seconds(30), true))
        << station.Err();
    const int port = PagePort(station.Err());
    ASSERT_GT(port, 0) << station.Err();
    httplib::Client client("127.0.0.1", port);

    const TJson slots = GetUntil(client, "/api/slots", [](const TJson& answer) {
        return answer.is_array() && answer.size() == 2;
    });
    ASSERT_EQ(slots.size(), 2u) << slots.dump();
    std::vector<std::string> serials;
    for (const TJson& slot : slots) {
        serials.push_back(slot.value("serial", ""));
    }
    // The slots may come in any order; sorting makes the comparison depend on the serial numbers
    // alone.
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials, (std::vector<std::string>{"KV000101", "KV000102"}));

    // An answer that is no array counts as an empty one. One success keeps the poll going; it ends
    // when exactly two attempts have succeeded.
    const TJson attempts = GetUntil(client, "/api/attempts", [](const TJson& answer) {
        int ended = 0;
        for (const TJson& attempt : answer.is_array() ? answer : TJson::array()) {
            ended += attempt.value("result", "") == "success";
        }
        return ended == 2;
    });
    // These must be fetched before the interrupt, as the server ends with the process.
    const TJson summary = Get(client, "/api/summary");
    const TJson done = Get(client, "/api/slots");
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait(seconds(30)), 0) << station.Err();

    for (const TJson& slot : done) {
        EXPECT_EQ(slot.value("result", ""), "success") << done.dump();
    }
    // The log's rows, as the export gives them, are the API's attempts.
    const TChildResult exported =
        RunChild({FLASH, "log", "--log", log, "--format", "jsonl"}, {}, seconds(30));
    ASSERT_EQ(exported.status, 0) << exported.err;
    std::map<std::string, TJson> rows;
    for (const std::string& line : LinesOf(exported.out)) {
        const TJson row = TJson::parse(line);
        // Rows are keyed by serial number, so two rows for one device would collapse into one and
        // fail the size check below.
        rows[row.at("serial").get<std::string>()] = row;
    }
    ASSERT_EQ(rows.size(), 2u) << exported.out;
    ASSERT_EQ(attempts.size(), 2u) << attempts.dump();
    for (const TJson& attempt : attempts) {
        // A serial number the log does not hold yields a null row here, and at() then throws,
        // which fails the test.
        const TJson& row = rows[attempt.value("serial", "")];
        for (const char* field : {"result", "slot_label", "place", "image_sha256", "started_utc",
                                  "ended_utc", "bytes_sent"}) {
            EXPECT_EQ(attempt.at(field), row.at(field)) << field;
        }
    }
    ASSERT_TRUE(summary.is_object()) << summary.dump();
    // The page is headed by the name the operator gave the station.
    EXPECT_EQ(summary.at("station"), "line 2");
    for (const char* counters : {"since_start", "today"}) {
        SCOPED_TRACE(counters);
        // One success for each of the two devices, counted alike in both sets.
        EXPECT_EQ(summary.at(counters).at("succeeded"), 2);
        EXPECT_EQ(summary.at(counters).at("failed"), 0);
    }
}

// A station that holds keys says so: its page's summary names the image's
// release, its key and the keys it trusts, each attempt its release, and
// its table (here a pipe's lines) is headed by the same.
TEST(StationWebProcess, AStationWithKeysShowsTheReleaseAndTheTrustedKeys)
{
    const TReleaseSigner signer(TestPath("signed"));
    // The skip returns from the test at once, before anything is signed or started.
    if (!signer.Missing().empty()) {
        GTEST_SKIP() << signer.Missing();
    }
    const TSignedRelease release =
        signer.Sign(KORVAT_SIGNATURES_DIR "/release.hex", "korvat-firmware 1V04");
    const std::string& key = release.keyId;
    const TTempFile scenarioFile("station_web_keys", ".txt");
    std::ofstream(scenarioFile.Path()) << "baud = 115200\ndevice = Nembra, KV000201\n";
    const std::string log = TestPath("web_keys.sqlite");
    TFileOutputChild station({FLASH, "station", "--simulate", "--fast", "--settle", "0", "--log",
                              log, "--http", "0", "--hex", release.hex, "--trusted-key",
                              release.publicKey},
                             {{"KORVAT_SIM_SCENARIO", scenarioFile.Path()}},
                             TestPath("web_keys.out"), TestPath("web_keys.err"));
    ASSERT_TRUE(station.WaitFor("the station's page is at", 1, seconds(30), true))
        << station.Err();
    httplib::Client client("127.0.0.1", PagePort(station.Err()));
    const TJson attempts = GetUntil(client, "/api/attempts", [](const TJson& answer) {
        // The size is tested first, so the element is read only when it exists.
        return answer.is_array() && answer.size() == 1 &&
               answer[0].value("result", "") == "success";
    });
    const TJson summary = Get(client, "/api/summary");
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait(seconds(30)), 0) << station.Err();

    ASSERT_EQ(attempts.size(), 1u) << attempts.dump();
    EXPECT_EQ(attempts[0].value("image_release", ""), "korvat-firmware 1V04");
    EXPECT_EQ(attempts[0].value("image_key_id", ""), key);
    ASSERT_TRUE(summary.is_object()) << summary.dump();
    EXPECT_EQ(summary.value("image_release", ""), "korvat-firmware 1V04");
    EXPECT_EQ(summary.value("image_key_id", ""), key);
    // Whole arrays are compared, so a second trusted key would fail this as surely as a missing
    // one.
    EXPECT_EQ(summary.at("trusted_key_ids"), TJson::array({key}));
    // The closing newline pins the end of the heading: after "trusted keys" comes this one key and
    // nothing more.
    EXPECT_NE(station.Err().find("release korvat-firmware 1V04, key " + key + "; trusted keys " +
                                 key + "\n"),
              std::string::npos)
        << station.Err();
}

}  // namespace
