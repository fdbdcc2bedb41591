/*
 * Runs the simulated USB chips on one shared model: it attaches devices, hands out handles, moves
 * received bytes and logs calls. A scenario is stored first and its devices are built afterwards,
 * because AddDevice reads baud rate, service times and faults from the stored copy. A handle
 * carries only a device's position, so DeviceOf looks it up afresh and yields nothing while no
 * open device stands there. Time reaches both the receive queues and the call log through Now, so
 * one installed clock drives them together.
 */
#include "chip_model.h"

#include <chrono>
#include <cstring>

namespace ksim::d2xx {

TModel& Model()
{
    // Built on first use, so code that runs during static initialisation can already reach it.
    static TModel model;
    return model;
}

std::uint64_t Now()
{
    TModel& m = Model();
    if (m.timeSource != nullptr) {
        return m.timeSource(m.timeContext);
    }
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count());
}

KorvatSimChipSettings FreshSettings()
{
    KorvatSimChipSettings s{};
    s.latency = s.bitMask = s.bitMode = -1;
    s.readTimeout = s.writeTimeout = s.baudRate = -1;
    s.wordLength = s.stopBits = s.parity = -1;
    s.resets = 0;
    s.open = 0;
    return s;
}

void AddDevice(const std::string& description, const std::string& serial)
{
    TModel& m = Model();
    TDevice device;
    device.description = description.substr(0, KORVAT_SIM_TEXT_SIZE - 1);
    device.serial = serial.substr(0, SERIAL_SIZE - 1);
    device.settings = FreshSettings();
    device.bitModeAnswer = m.scenario.bitMode;
    if (device.description == "Nembra") {
        ksim::DeviceConfig config;
        config.baud = m.scenario.baud;
        config.eraseServiceMicros = m.scenario.eraseServiceMicros;
        config.writeServiceMicros = m.scenario.writeServiceMicros;
        config.acknowledgeMalformed = m.scenario.acknowledgeMalformed;
        for (int i = 0; i < 4; ++i) config.version[static_cast<std::size_t>(i)] = m.scenario.version[i];
        // With no faulty serial named, each "Nembra" device gets the faults; otherwise only the
        // one whose shortened serial matches.
        if (m.scenario.faultySerial.empty() || m.scenario.faultySerial == device.serial) {
            config.faults = m.scenario.deviceFaults;
        }
        device.korvat = std::make_unique<ksim::KorvatDevice>(config);
    }
    // Growing the vector may move its elements, so a TDevice pointer or reference must not be kept
    // across this call.
    m.devices.push_back(std::move(device));
}

void ApplyScenario(const TScenario& scenario)
{
    TModel& m = Model();
    m.scenario = scenario;
    m.devices.clear();
    m.infoListBuilt = false;
    m.listOverrun = false;
    for (std::int32_t& f : m.faults) f = 0;
    for (const auto& [fault, value] : scenario.faults) {
        if (fault > 0 && fault < 16) m.faults[fault] = value;
    }
    for (const auto& d : scenario.devices) AddDevice(d.description, d.serial);
}

bool Fires(int fault)
{
    std::int32_t& left = Model().faults[fault];
    // A positive count is used up, a negative one fires until it is changed: 2 fires twice and
    // then stops, -1 goes on.
    if (left == 0) return false;
    if (left > 0) --left;
    return true;
}

TDevice* DeviceOf(FT_HANDLE handle)
{
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    TModel& m = Model();
    // Handles are compared as numbers and never dereferenced; with two devices only HANDLE_BASE
    // and HANDLE_BASE + 1 pass.
    if (value < HANDLE_BASE || value >= HANDLE_BASE + m.devices.size()) return nullptr;
    TDevice& d = m.devices[value - HANDLE_BASE];
    return d.open ? &d : nullptr;
}

FT_HANDLE HandleOf(std::size_t index)
{
    return reinterpret_cast<FT_HANDLE>(HANDLE_BASE + index);
}

bool Unplugged(const TDevice& d)
{
    return d.korvat != nullptr && !d.korvat->Plugged();
}

void Collect(TDevice& d)
{
    if (d.korvat == nullptr) return;
    const std::uint64_t now = Now();
    std::uint8_t chunk[512];
    for (;;) {
        // A full chunk may mean more is waiting, so only a short read ends the loop: 1000 bytes
        // come as 512 and then 488.
        const std::size_t n = d.korvat->HostRead(chunk, sizeof chunk, now);
        d.received.insert(d.received.end(), chunk, chunk + n);
        if (n < sizeof chunk) break;
    }
}

FT_STATUS Record(const char* name, std::initializer_list<std::uint64_t> args, FT_STATUS status,
                 const char* text)
{
    TModel& m = Model();
    // A full record drops the entry but still passes the status on.
    if (m.calls.size() >= MAX_CALLS) return status;
    KorvatSimCall call{};
    std::strncpy(call.name, name, sizeof call.name - 1);
    std::size_t i = 0;
    for (const std::uint64_t a : args) {
        if (i < 8) call.args[i++] = a;
    }
    if (text != nullptr) std::strncpy(call.text, text, sizeof call.text - 1);
    call.status = status;
    call.timeMicros = Now();
    m.calls.push_back(call);
    return status;
}

void CopyText(char* out, std::size_t size, const std::string& text)
{
    // Needs size to be at least 1, since size - 1 would wrap at 0.
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

FT_STATUS Open(std::size_t index, FT_HANDLE* handle)
{
    TModel& m = Model();
    if (index >= m.devices.size()) return FT_DEVICE_NOT_FOUND;
    TDevice& d = m.devices[index];
    if (d.open) return FT_DEVICE_NOT_OPENED;
    d.open = true;
    d.settings.open = 1;
    *handle = HandleOf(index);
    return FT_OK;
}

}  // namespace ksim::d2xx
