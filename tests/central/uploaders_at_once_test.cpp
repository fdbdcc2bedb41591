// A site's stations all uploading into one PostgreSQL at once: 100
// uploaders, each over its own journal and connection, while their
// stations write attempts; every attempt arrives once, ended, under its
// station's name. A server of its own, with room for 100 connections.

#include "station/central_uploader.h"

#include "support/postgres_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

namespace {

constexpr int STATIONS = 100;
constexpr int ROWS_EACH = 20;
// Long enough for a slow CI machine, short enough that a fault shows.
constexpr std::chrono::seconds PATIENCE{120};

TEST(UploadersAtOnce, AHundredStationsUploadingAtOnceStoreEveryAttemptOnce)
{
    if (const std::string missing = TPostgresServer::Missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    TPostgresServer server;
    server.AddSetting("max_connections=" + std::to_string(STATIONS + 10));
    std::string why;
    ASSERT_TRUE(server.Start(&why)) << why;
    TTempDir folder("korvat-uploaders");

    std::vector<std::unique_ptr<TCentralUploader>> uploaders;
    std::vector<std::vector<TAttemptRecord>> written(STATIONS);
    std::vector<std::thread> stations;
    for (int s = 0; s < STATIONS; ++s) {
        uploaders.push_back(std::make_unique<TCentralUploader>());
    }
    // Every station at once: its uploader starts, then it writes its
    // attempts (each begun, then ended), as a line does.
    for (int s = 0; s < STATIONS; ++s) {
        stations.emplace_back([&, s] {
            const std::string name = "station-" + std::to_string(s);
            TCentralUploadSettings settings;
            settings.conninfo = server.Conninfo("postgres");
            settings.journalPath = folder.File(name + ".sqlite");
            settings.stationName = name;
            settings.imageSha256 = "ab";
            settings.batchRows = 10;
            settings.firstBackoffSeconds = 0.05;
            settings.longestBackoffSeconds = 0.5;
            settings.refreshSeconds = 0.2;
            TStationLog journal;
            std::string opened;
            ASSERT_TRUE(journal.Open(settings.journalPath, &opened)) << opened;
            // Started by a hundred at once, the server may answer later than
            // the start waits: the uploader keeps trying.
            const TDone started = uploaders[s]->Start(settings);
            ASSERT_TRUE(started || CentralFault(started) == TCentralFault::UNREACHABLE)
                << CentralText(started);
            for (int i = 0; i < ROWS_EACH; ++i) {
                TAttemptRecord r;
                r.startedUtc = "2026-12-19T10:00:00Z";
                r.host = "pc-" + std::to_string(s);
                r.imageSha256 = "ab";
                r.serial = "KV" + std::to_string(s * 1000 + i);
                r.port = "USB";
                r.route = "USB";
                r.result = "running";
                r.stationName = name;
                ASSERT_TRUE(journal.Begin(&r));
                uploaders[s]->Wake();
                r.endedUtc = "2026-12-19T10:00:26Z";
                r.result = "success";
                ASSERT_TRUE(journal.Finish(r));
                uploaders[s]->Wake();
                written[s].push_back(r);
            }
        });
    }
    for (std::thread& station : stations) {
        station.join();
    }
    const auto end = std::chrono::steady_clock::now() + PATIENCE;
    for (const auto& uploader : uploaders) {
        while (uploader->Status().waiting > 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(uploader->Status().waiting, 0) << uploader->Status().lastError;
    }
    for (const auto& uploader : uploaders) {
        uploader->Stop(5);
    }

    TCentralLog reader;
    ASSERT_TRUE(reader.Connect(server.Conninfo("postgres")));
    TResult<std::vector<TCentralAttempt>> stored = reader.Read({});
    ASSERT_TRUE(stored) << CentralText(stored);
    std::map<std::string, const TCentralAttempt*> byUuid;
    for (const TCentralAttempt& row : stored.Value()) {
        EXPECT_TRUE(byUuid.emplace(row.record.uuid, &row).second) << row.record.uuid << " twice";
    }
    EXPECT_EQ(stored.Value().size(), static_cast<std::size_t>(STATIONS * ROWS_EACH));
    for (int s = 0; s < STATIONS; ++s) {
        for (const TAttemptRecord& r : written[s]) {
            const auto at = byUuid.find(r.uuid);
            ASSERT_NE(at, byUuid.end()) << "station " << s << " attempt " << r.id << " is missing";
            EXPECT_EQ(at->second->stationName, r.stationName);
            EXPECT_EQ(at->second->record.serial, r.serial);
            EXPECT_EQ(at->second->record.result, "success");
        }
    }
    server.Stop();
}

}  // namespace
