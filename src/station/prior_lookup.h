#pragma once
// Asks the central record (station/central_log.h) whether the serial
// numbers a station meets were upgraded with its image before, at any
// station, beside the supervisor: nothing is read in proportion to the
// record's size, and no caller ever waits on the network.
//
// - Ask() answers at once from a small cache and, when the serial's answer
//   is missing or older than refreshSeconds, leaves the question for the
//   lookup's thread, which has a connection of its own and asks all the
//   questions waiting in one statement (TCentralLog::LatestSuccesses). A
//   question counts only attempts that had ended when it was asked (to the
//   second), so an attempt's own row does not answer for it.
// - The cache holds at most PRIOR_CACHE_SERIALS serials; the one asked
//   longest ago goes first.
// - While the server is away the answers are none (the station's journal
//   decides) and the questions go again at the next Ask(), at most once a
//   retrySeconds.
// - Ask() and RowsRead() may be called from any thread; Start() and Stop()
//   from one.

#include "station/central_log.h"
#include "station/prior_upgrade.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

inline constexpr std::size_t PRIOR_CACHE_SERIALS = 1024;

struct TPriorLookupSettings {
    std::string conninfo;     // a libpq connection string or URI
    std::string imageSha256;  // whose upgrades are asked about
    double refreshSeconds = 5.0;
    double retrySeconds = 1.0;
};

class TCentralPriorLookup {
public:
    TCentralPriorLookup();
    ~TCentralPriorLookup();  // Stop()
    TCentralPriorLookup(const TCentralPriorLookup&) = delete;
    TCentralPriorLookup& operator=(const TCentralPriorLookup&) = delete;

    // Reads the connection string (CONFIGURATION when it cannot be read)
    // and starts the thread, which connects when there is a question. Does
    // not wait on the server.
    TDone Start(const TPriorLookupSettings& settings);
    // The latest success of `serial` with the image at any station, as far
    // as the answers so far say; none while the question is under way.
    std::optional<TPriorUpgrade> Ask(const std::string& serial);
    // Rows the lookup's statements have read from the server so far.
    std::int64_t RowsRead() const;
    // Gives up any wait on the server and ends the thread; returns at once.
    void Stop();

private:
    struct TState;
    std::unique_ptr<TState> state_;
};
