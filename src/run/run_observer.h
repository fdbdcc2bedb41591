#pragma once
// What one upgrade run tells its front end as it goes: korvat-flash's
// terminal display, a station worker's event lines. Called on the run's
// thread, between the link's calls; nothing here may block.

#include "app/programming_report.h"

#include <cstdint>
#include <vector>

class TRunObserver {
public:
    virtual ~TRunObserver() = default;
    // A stage of the sequence began (after the stop link noted it).
    virtual void StageStarted(TProgrammingStage stage) = 0;
    // A request carrying an address (erase, program or EEPROM write) went
    // out, for the first time or again.
    virtual void RequestAddressed(std::uint32_t address) = 0;
    // Request `payload` (escapes and checksum removed) went out again as
    // attempt `attempt` of COMMAND_ATTEMPTS. The enter-bootloader text's
    // ten sends by design are no retry and are not told.
    virtual void RequestRetried(const std::vector<std::uint8_t>& payload, int attempt) = 0;
};
