#pragma once
// The station's link to the central record (station/central_uploader.h):
// what --central adds to --all and station.
//
// - Start() reads the connection string and lets the upload's thread
//   connect, waiting for its first answer at most
//   CENTRAL_FIRST_ANSWER_SECONDS: a CONFIGURATION fault (a string that
//   cannot be read, a login or grant the server refused) ends the station
//   before any device is touched (exit 2); an UNREACHABLE one (no server,
//   or no answer yet) is a warning and the upload keeps trying beside the
//   supervisor.
// - Wake() and Prior() are the supervisor's hooks (a row was written; was
//   this serial upgraded with this image anywhere, station/prior_lookup.h);
//   neither waits on the network.
// - Stop() gives what waits a bounded last chance and says how many rows
//   are left for the next start.
//
// A build without the central record (station/central_built.h) has
// station_central_none.cpp instead: --central is refused when the options
// are read, and Start() refuses too.

#include "station/central_uploader.h"
#include "station/prior_upgrade.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TStationCentral {
public:
    // `conninfo` for a message, its password left out (RedactedConninfo).
    static std::string Shown(const std::string& conninfo);

    TStationCentral();
    ~TStationCentral();  // Stop(0) when started
    TStationCentral(const TStationCentral&) = delete;
    TStationCentral& operator=(const TStationCentral&) = delete;

    // Starts the upload, which connects and makes the schema when missing;
    // blocks at most CENTRAL_FIRST_ANSWER_SECONDS for the server's first
    // answer. CONFIGURATION: nothing runs. UNREACHABLE: the upload runs all
    // the same and keeps trying.
    TDone Start(const TCentralUploadSettings& settings);
    bool Started() const;
    void Wake();
    std::optional<TPriorUpgrade> Prior(const std::string& serial) const;
    // TCentralUploader::Releases; nothing when not started.
    std::optional<std::vector<std::string>> Releases(const std::string& serial);
    TCentralUploadStatus Status() const;
    // Uploads what waits for at most `seconds`, then ends the upload; the
    // rows still waiting (they stay in the journal for the next start).
    std::int64_t Stop(double seconds);

private:
    struct TState;
    std::unique_ptr<TState> state_;
};
