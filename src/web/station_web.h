#pragma once
// The station's page (web/) kept up to date from the supervisor's observer
// calls: the front end passes each call on. Read-only: nothing on the page
// reaches the supervisor.
//
// A build without the page (web/page_built.h) has station_web_none.cpp
// instead: Start refuses, saying so.

#include "station/attempt_log.h"
#include "station/supervisor.h"

#include <memory>
#include <ostream>
#include <string>

class TStationWeb {
public:
    TStationWeb();
    ~TStationWeb();
    TStationWeb(const TStationWeb&) = delete;
    TStationWeb& operator=(const TStationWeb&) = delete;

    // Seeds the latest attempts and today's counters from `log`, then
    // listens at `listen` ("[ADDR:]PORT"), warning on `err` when the
    // address is not loopback. Returns false and says why in *why (a bad
    // address, a port that cannot be bound, a Windows build).
    bool Start(const std::string& listen, const TStationConfig& config, TStationLog& log,
               std::ostream& err, std::string* why);
    // The port listened on; 0 before Start.
    int Port() const;

    void SlotFound(const TSlotStatus& slot, const TStationTarget& target);
    void SlotChanged(const TSlotStatus& slot, TSlotChange change);
    void AttemptFinished(const TAttemptEnd& end);
    // Sends the slots' progress held back to pace the page's events (at
    // most four a second); called every turn of the station.
    void Tick();

private:
    struct TState;
    std::unique_ptr<TState> state_;
};
