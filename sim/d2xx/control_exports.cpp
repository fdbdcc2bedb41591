// The KorvatSim control entry points of the simulated library
// (korvat_sim_d2xx.h): what tests and the demo programs use to set the chip
// model up, inject faults and read back what the host did.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "chip_model.h"
#include "exports.h"

using namespace ksim::d2xx;

namespace {

// Loads the scenario the environment names, once, when the library loads.
struct TStartUp {
    // Runs while the library's static objects are initialised, through the startUp object below,
    // so the environment's scenario is in place before a host's first ordinary call.
    TStartUp()
    {
        // A scenario that does not load fails the start, loudly and once:
        // a silently ignored file would run a test against the wrong device.
        std::string error;
        ApplyScenario(ksim::d2xx::StartScenario(std::getenv("KORVAT_SIM_SCENARIO"), &error));
        if (!error.empty()) {
            std::fprintf(stderr,
                         "libftd2xx (simulated): KORVAT_SIM_SCENARIO: %s; starting with no "
                         "devices\n",
                         error.c_str());
        }
    }
} startUp;

}  // namespace

KORVAT_SIM_EXPORT void KorvatSimReset(void)
{
    TModel& m = Model();
    // Applying a scenario leaves the call record and the time source alone, so a full reset has to
    // clear them separately below.
    ApplyScenario({});
    m.calls.clear();
    m.timeSource = nullptr;
    m.timeContext = nullptr;
}

KORVAT_SIM_EXPORT int KorvatSimLoadScenario(const char* path)
{
    std::ifstream in(path != nullptr ? path : "");
    // A file that cannot be opened leaves the model as it was, whereas one that fails to parse
    // replaces the current setup with a default scenario. Both return -1.
    if (!in) return -1;
    std::ostringstream text;
    text << in.rdbuf();
    ksim::d2xx::TScenario scenario;
    std::string error;
    if (!ksim::d2xx::ParseScenario(text.str(), &scenario, &error)) {
        ApplyScenario({});
        return -1;
    }
    ApplyScenario(scenario);
    return 0;
}

KORVAT_SIM_EXPORT int KorvatSimSetDevices(const char* const* descriptions,
                                          const char* const* serials, uint32_t count)
{
    // Checked before anything is cleared, so a refused call changes nothing. A count of 0 needs no
    // descriptions and just detaches the devices.
    if (count > KORVAT_SIM_MAX_DEVICES || (count > 0 && descriptions == nullptr)) return -1;
    TModel& m = Model();
    // Only the devices go: the stored scenario stays and still configures a new "Nembra" device,
    // and the faults that are on stay on.
    m.devices.clear();
    m.infoListBuilt = false;
    for (uint32_t i = 0; i < count; ++i) {
        char serial[SERIAL_SIZE];
        // Default serials count from 1, so index 0 becomes KV000001.
        std::snprintf(serial, sizeof serial, "KV%06u", static_cast<unsigned>(i + 1));
        AddDevice(descriptions[i] != nullptr ? descriptions[i] : "",
                  serials != nullptr && serials[i] != nullptr ? serials[i] : serial);
    }
    return 0;
}

KORVAT_SIM_EXPORT void KorvatSimSetTimeSource(KorvatSimTimeSource source, void* context)
{
    // The context is kept as a bare pointer, so it must outlive its use by the source. A null
    // source brings back the monotonic clock.
    Model().timeSource = source;
    Model().timeContext = context;
}

KORVAT_SIM_EXPORT void KorvatSimSetFault(int fault, int32_t value)
{
    if (fault > 0 && fault < 16) Model().faults[fault] = value;
}

KORVAT_SIM_EXPORT void KorvatSimSetBitModeAnswer(uint32_t index, uint8_t value)
{
    TModel& m = Model();
    if (index < m.devices.size()) m.devices[index].bitModeAnswer = value;
}

KORVAT_SIM_EXPORT void KorvatSimQueueReceive(uint32_t index, const uint8_t* data, uint32_t count)
{
    TModel& m = Model();
    // These bytes join the end of the chip's queue directly, past any Korvat device and its
    // timing, and the device need not be open.
    if (index < m.devices.size() && data != nullptr) {
        m.devices[index].received.insert(m.devices[index].received.end(), data, data + count);
    }
}

KORVAT_SIM_EXPORT uint32_t KorvatSimQueued(uint32_t index)
{
    TModel& m = Model();
    if (index >= m.devices.size()) return 0;
    // Collecting first makes the count include bytes that have arrived since the last look.
    Collect(m.devices[index]);
    return static_cast<uint32_t>(m.devices[index].received.size());
}

KORVAT_SIM_EXPORT uint32_t KorvatSimWritten(uint32_t index, uint8_t* out, uint32_t max)
{
    TModel& m = Model();
    if (index >= m.devices.size()) return 0;
    const std::vector<std::uint8_t>& w = m.devices[index].written;
    // The return value is the full length whatever was copied: with 10 bytes written and max 4,
    // four are copied and 10 is returned. A null out just asks for the length.
    for (uint32_t i = 0; out != nullptr && i < max && i < w.size(); ++i) out[i] = w[i];
    return static_cast<uint32_t>(w.size());
}

KORVAT_SIM_EXPORT KorvatSimChipSettings KorvatSimSettings(uint32_t index)
{
    TModel& m = Model();
    return index < m.devices.size() ? m.devices[index].settings : FreshSettings();
}

KORVAT_SIM_EXPORT void* KorvatSimDevice(uint32_t index)
{
    TModel& m = Model();
    // The model keeps ownership; the pointer dies when the devices are replaced.
    return index < m.devices.size() ? m.devices[index].korvat.get() : nullptr;
}

KORVAT_SIM_EXPORT size_t KorvatSimCallCount(void)
{
    return Model().calls.size();
}

KORVAT_SIM_EXPORT int KorvatSimGetCall(size_t i, KorvatSimCall* out)
{
    TModel& m = Model();
    if (i >= m.calls.size() || out == nullptr) return -1;
    *out = m.calls[i];
    return 0;
}

KORVAT_SIM_EXPORT void KorvatSimClearCalls(void)
{
    Model().calls.clear();
}

KORVAT_SIM_EXPORT int KorvatSimListOverrun(void)
{
    // KorvatSimSetDevices leaves this flag alone; applying a scenario clears it.
    return Model().listOverrun ? 1 : 0;
}
