#pragma once
// C++ access to the simulated D2XX library's control entry points, for
// tests and demo set-ups. The functions act on the libftd2xx.so that the
// process uses: the one CFTDI loaded, or, before that, the one found by name
// on LD_LIBRARY_PATH (and kept loaded, so CFTDI then finds the same one).
// Every function except SimD2xxAvailable aborts the test program when no
// simulated library can be found: a test that needs it cannot go on.

#include <cstdint>
#include <string>
#include <vector>

#include "korvat_sim_d2xx.h"

namespace ksim {
class KorvatDevice;
}

namespace ksim::d2xx {

// True when a simulated libftd2xx.so is loaded or can be loaded.
bool SimD2xxAvailable();

void SimReset();
bool SimLoadScenario(const std::string& path);
// Devices by description, with `serials` in order or, when empty,
// "KV000001", "KV000002", ...
void SimSetDevices(const std::vector<std::string>& descriptions,
                   const std::vector<std::string>& serials = {});
void SimSetTimeSource(KorvatSimTimeSource source, void* context);
void SimSetFault(KorvatSimFault fault, std::int32_t value);
void SimSetBitModeAnswer(std::uint32_t index, std::uint8_t value);
void SimQueueReceive(std::uint32_t index, const std::vector<std::uint8_t>& bytes);
std::uint32_t SimQueued(std::uint32_t index);
std::vector<std::uint8_t> SimWritten(std::uint32_t index);
KorvatSimChipSettings SimSettings(std::uint32_t index);
// The Korvat device behind device `index`, or nullptr.
ksim::KorvatDevice* SimDevice(std::uint32_t index);
std::vector<KorvatSimCall> SimCalls();
// The names of the recorded calls, in order.
std::vector<std::string> SimCallNames();
void SimClearCalls();
bool SimListOverrun();

}  // namespace ksim::d2xx
