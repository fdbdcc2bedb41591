#pragma once
// The station's page (web/) kept up to date from the supervisor's observer
// calls: the front end passes each call on. Read-only: nothing on the page
// reaches the supervisor.
//
// A build without the page (web/page_built.h) has station_web_none.cpp
// instead: Start refuses, saying so.

#include "station/attempt_log.h"
#include "station/supervisor.h"

#include "platform/problem.h"

#include <memory>
#include <string>

class TStationWeb {
public:
    TStationWeb();
    ~TStationWeb();
    TStationWeb(const TStationWeb&) = delete;
    TStationWeb& operator=(const TStationWeb&) = delete;

    // Seeds the latest attempts and today's counters from `log`, then
    // listens at `listen` ("[ADDR:]PORT"). Done, or the problem: `listen`
    // as its what (empty in a build without the page) and why as its why (a
    // bad address, a port that cannot be bound, a build without the page).
    TDone Start(const std::string& listen, const TStationConfig& config, TStationLog& log);
    // The port listened on; 0 before Start.
    int Port() const;
    // Whether the page listens on an address other than loopback, where
    // anyone who can reach the port reads it; false before Start.
    bool Public() const;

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
