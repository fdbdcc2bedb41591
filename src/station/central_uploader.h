#pragma once
// Uploads the station journal's attempts to the central record
// (station/central_log.h), beside the supervisor, so that no upload ever
// holds up an upgrade.
//
// - A thread of its own, with its own connections to the journal (SQLite,
//   WAL) and to the server. The supervisor writes each attempt to the
//   journal first (its start, then its end) and calls Wake(); the thread
//   sends what the server has not confirmed, oldest first, in batches, as
//   idempotent upserts keyed on the attempt's UUID, and records in the
//   journal what the server confirmed. Rows left waiting by a station that
//   ended (killed, or its server away) go at the next start.
//   Every waiting row goes, whichever station sharing the journal wrote it,
//   under its own station name (a row older than the name: this station's).
// - While the server is away it waits, backing off (firstBackoffSeconds,
//   doubling up to longestBackoffSeconds, reset by a success), and tries
//   again; rows wait in the journal, never in memory only.
// - A batch the server refuses goes row by row, so one bad row holds up no
//   other: it stays waiting, and lastError says which.
// - Status() says at a glance how the upload stands; no text it returns
//   holds a password. Status() and Wake() may be called from any
//   thread; Start() and Stop() from one.

#include "station/central_log.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TCentralUploadStatus {
    bool connected = false;
    std::int64_t waiting = 0;      // journal rows whose latest write is not confirmed
    std::string lastError;         // since the last success; empty: none
    std::string lastConfirmedUtc;  // the server's last confirmation; empty: none yet
};

// How long a start waits for the server's first answer: far beyond what a
// server that answers takes to accept or refuse a login, and all that one
// which never answers costs the station.
inline constexpr double CENTRAL_FIRST_ANSWER_SECONDS = 2.0;

struct TCentralUploadSettings {
    std::string conninfo;     // a libpq connection string or URI
    std::string journalPath;  // the station journal (station/attempt_log.h)
    std::string stationName;  // the rows' station_name
    std::string imageSha256;  // whose prior upgrades the station asks about (prior_lookup.h)
    int batchRows = 500;
    double firstBackoffSeconds = 1.0;
    double longestBackoffSeconds = 60.0;
    // How often it looks again unasked: rows that other stations sharing the
    // journal wrote, and the central index.
    double refreshSeconds = 5.0;
    // How long Start() waits for the server's first answer.
    double answerWaitSeconds = CENTRAL_FIRST_ANSWER_SECONDS;
};

class TCentralUploader {
public:
    TCentralUploader();
    ~TCentralUploader();  // Stop(0)
    TCentralUploader(const TCentralUploader&) = delete;
    TCentralUploader& operator=(const TCentralUploader&) = delete;

    // Opens the journal, reads the connection string and starts the
    // thread, which connects, creates the schema when missing and checks that
    // this login may insert and update attempts. Waits
    // for that first answer at most answerWaitSeconds. A problem's kind is
    // its TCentralFault. CONFIGURATION (a string that cannot be read, a
    // login or grant the server refused), a journal that cannot be opened,
    // and REJECTED (the server refused the schema): the thread has ended
    // (the station must stop before any device, exit 2). UNREACHABLE (no
    // server, or no answer yet): the thread runs all the same and keeps
    // trying (the station warns and runs on). Start after Stop starts afresh.
    TDone Start(const TCentralUploadSettings& settings);
    // A row of the journal was written: upload soon.
    void Wake();
    TCentralUploadStatus Status() const;
    // The releases the central record shows written to `serial`, once the
    // thread has asked it (its answer is handed out once, so a device
    // plugged in again is asked about afresh); nothing until then: the
    // first call asks. Never waits on the server.
    std::optional<std::vector<std::string>> Releases(const std::string& serial);
    // One last upload of what waits, for at most `seconds`, then the thread
    // ends; what is left stays waiting in the journal for the next start.
    // Returns within about `seconds` whatever the server or the network
    // does: a call blocked on the server is given up at the deadline.
    void Stop(double seconds);

private:
    struct TState;
    std::unique_ptr<TState> state_;
};
