#pragma once
// What one upgrade run tells its front end as it goes: korvat-flash's
// terminal display and its lines, a station worker's event lines. Called on
// the run's thread, in the order below; nothing here may block for long.

#include "app/programming_report.h"
#include "run/route_choice.h"

#include <cstdint>
#include <string>
#include <vector>

class TRunObserver : public TRouteObserver {
public:
    // PortFound (TRouteObserver): the search chose a tty, opened next.
    // The route choice ended, the device open or not; before anything else
    // is said of the run.
    virtual void RouteChosen(const TRouteChoice& choice) = 0;
    // The device is open on `port` (empty on USB) and may be written: the
    // front end names it and models the run here. Nothing has been sent
    // but what connecting sends.
    virtual void Connected(const std::string& port) = 0;
    // The trace's header is written; the enter-bootloader text goes next.
    virtual void Starting(const std::string& port) = 0;
    // A stage of the sequence began (after the stop link noted it).
    virtual void StageStarted(TProgrammingStage stage) = 0;
    // A request carrying an address (erase, program or EEPROM write) went
    // out, for the first time or again.
    virtual void RequestAddressed(std::uint32_t address) = 0;
    // Request `payload` (escapes and checksum removed) went out again as
    // attempt `attempt` of COMMAND_ATTEMPTS. The enter-bootloader text's
    // ten sends by design are no retry and are not told.
    virtual void RequestRetried(const std::vector<std::uint8_t>& payload, int attempt) = 0;
    // The sequence ended and its last request went out; the port is still
    // open.
    virtual void Ended() = 0;
};
