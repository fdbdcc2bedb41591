// The simulated D2XX library (libftd2xx.so): the 21 FT_ entry points the
// host looks up, with the real library's signatures and status codes, over a
// model of attached FTDI devices; and the KorvatSim control entry points.
//
// Model choices:
// - FT_GetDeviceInfoDetail answers FT_DEVICE_NOT_FOUND (2) until
//   FT_CreateDeviceInfoList has built the information list; FT_ListDevices
//   does not build it.
// - FT_Read never waits for bytes that have not arrived: it returns what has
//   arrived by now (as if its read time-out had passed at once), since the
//   library cannot move the caller's clock.
// - A description listing writes one buffer per device into the list it is
//   given and stops at a null pointer (recording the overrun), so a host
//   fault shows as a flag rather than a crash.
// - A device whose Korvat device is unplugged answers FT_IO_ERROR to reads,
//   writes and queue queries.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "korvat_sim_d2xx.h"
#include "device/korvat_device.h"
#include "scenario.h"

#if defined(_WIN32)
// Exported by FTD2XX.def.
#define KORVAT_SIM_EXPORT extern "C"
// kernel32's last error, which a Windows host asks after a failed FT_Write.
extern "C" __declspec(dllimport) void SetLastError(unsigned long error);
#else
// C linkage keeps the symbol names unmangled, so a host can look each entry point up by its plain
// name, and default visibility exports them even when the rest of the library is built hidden.
#define KORVAT_SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using FT_STATUS = std::uint32_t;
using DWORD = std::uint32_t;
using FT_HANDLE = void*;

namespace {

constexpr FT_STATUS FT_OK = 0;
constexpr FT_STATUS FT_INVALID_HANDLE = 1;
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
constexpr FT_STATUS FT_IO_ERROR = 4;
constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
constexpr FT_STATUS FT_INVALID_BAUD_RATE = 7;
constexpr FT_STATUS FT_NOT_SUPPORTED = 17;

// FT_ListDevices tests these as bits and in this order, so a flags word with several of them set
// is served as the first one that matches.
constexpr DWORD LIST_NUMBER_ONLY = 0x80000000u;
constexpr DWORD LIST_BY_INDEX = 0x40000000u;
constexpr DWORD LIST_ALL = 0x20000000u;
// FT_OpenEx compares its whole flags word with these two values, while FT_ListDevices tests only
// the serial-number bit and lists descriptions whenever that bit is clear.
constexpr DWORD OPEN_BY_SERIAL_NUMBER = 1;
constexpr DWORD OPEN_BY_DESCRIPTION = 2;

// Handles are this base plus the device index, so the handle of device 0 is not null and small
// stray integers are rejected by DeviceOf. Device 2, for example, has the handle 0x4B560002.
constexpr std::uintptr_t HANDLE_BASE = 0x4B560000u;
constexpr DWORD LIBRARY_VERSION = 0x00010426;
constexpr DWORD DRIVER_VERSION = 0x00020812;
constexpr DWORD DEVICE_ID = 0x04036001;  // vendor 0x0403, product 0x6001
constexpr DWORD DEVICE_TYPE_232R = 5;
// Counts the terminator, so a serial number keeps at most 15 characters. Callers' serial buffers
// are expected to hold this many bytes.
constexpr std::size_t SERIAL_SIZE = 16;
// Upper bound of the call log, 2,097,152 entries. Calls beyond it still work and return their
// status, but leave no trace in the log.
constexpr std::size_t MAX_CALLS = 1u << 21;

// One attached chip with both directions of its traffic. The korvat member is set only for the
// description that AddDevice recognises; any other device is a bare chip whose received bytes come
// from KorvatSimQueueReceive alone. The unique_ptr makes the type move-only and keeps the
// KorvatDevice at a fixed address when the vector of devices grows.
struct TDevice {
    std::string description;
    std::string serial;
    bool open = false;
    // Bytes that have reached the chip and that the host has not read yet. Collect and
    // KorvatSimQueueReceive append at the back, and FT_Read takes from the front.
    std::deque<std::uint8_t> received;
    // Everything FT_Write accepted since the device was added. It is not emptied by closing,
    // resetting or purging, so a test can check the whole conversation.
    std::vector<std::uint8_t> written;
    std::unique_ptr<ksim::KorvatDevice> korvat;
    KorvatSimChipSettings settings{};
    // What FT_GetBitMode reports. It is independent of the mode stored by FT_SetBitMode, so a test
    // can make the chip answer something other than what was set.
    std::uint8_t bitModeAnswer = 0;
};

// All state of the simulated library. There is one instance, reached through Model(), and no lock
// guards it, so calls from several threads need ordering by the caller.
struct TModel {
    std::vector<TDevice> devices;
    bool infoListBuilt = false;
    bool listOverrun = false;
    // Indexed by the KORVAT_SIM_ fault numbers. Entry 0 stays unused because both writers accept
    // only 1 to 15. Some entries are counters spent through Fires; others are read directly and
    // stay in force until they are changed.
    std::int32_t faults[16] = {};
    std::vector<KorvatSimCall> calls;
    KorvatSimTimeSource timeSource = nullptr;
    void* timeContext = nullptr;
    // Kept after it is applied because AddDevice reads it again when KorvatSimSetDevices builds
    // new devices later.
    ksim::d2xx::TScenario scenario;
};

// A function-local static is built on first use, so the model exists even when the startUp object
// asks for it while the library is still loading.
TModel& Model()
{
    static TModel model;
    return model;
}

// Current time in microseconds, from the caller's time source if one is set and otherwise from the
// steady clock. Bytes arriving from a device and the time stamps in the call log share this clock,
// so a test that supplies the source controls both.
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

// Uses -1 for "never set by the host", which differs from any byte or rate a host can store.
// FT_GetLatencyTimer relies on this to know when to report its default.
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

// Appends a device whose index, and therefore handle, is its position in the list. The scenario
// must already be stored in the model, since the bit mode answer and the device configuration are
// taken from there.
void AddDevice(const std::string& description, const std::string& serial)
{
    TModel& m = Model();
    TDevice device;
    // Cut to leave room for the terminator, so that a listing can hand the stored text out whole
    // and FT_OpenEx can find the device again by the text it listed.
    device.description = description.substr(0, KORVAT_SIM_TEXT_SIZE - 1);
    device.serial = serial.substr(0, SERIAL_SIZE - 1);
    device.settings = FreshSettings();
    device.bitModeAnswer = m.scenario.bitMode;
    // Only this exact description gets a working Korvat device behind the chip. Every other one
    // accepts writes and logs them but never replies by itself.
    if (device.description == "Nembra") {
        ksim::DeviceConfig config;
        config.baud = m.scenario.baud;
        config.eraseServiceMicros = m.scenario.eraseServiceMicros;
        config.writeServiceMicros = m.scenario.writeServiceMicros;
        config.acknowledgeMalformed = m.scenario.acknowledgeMalformed;
        for (int i = 0; i < 4; ++i) config.version[static_cast<std::size_t>(i)] = m.scenario.version[i];
        config.faults = m.scenario.deviceFaults;
        device.korvat = std::make_unique<ksim::KorvatDevice>(config);
    }
    m.devices.push_back(std::move(device));
}

// Rebuilds the model from a scenario: old devices are destroyed, which closes them and drops their
// queues, and faults left from before are cleared. The call log and the time source are left
// alone; KorvatSimReset clears those.
void ApplyScenario(const ksim::d2xx::TScenario& scenario)
{
    TModel& m = Model();
    // Stored before any device is added because AddDevice reads its settings from the model, not
    // from a parameter.
    m.scenario = scenario;
    m.devices.clear();
    m.infoListBuilt = false;
    m.listOverrun = false;
    for (std::int32_t& f : m.faults) f = 0;
    // Fault numbers outside 1 to 15 are skipped, which keeps a scenario from writing past the
    // array.
    for (const auto& [fault, value] : scenario.faults) {
        if (fault > 0 && fault < 16) m.faults[fault] = value;
    }
    for (const auto& d : scenario.devices) AddDevice(d.description, d.serial);
}

// Takes one use of a counted fault: true when it fires now.
bool Fires(int fault)
{
    // Zero means off, a positive value is the number of uses left, and a negative value fires
    // every time without being used up. With 2 stored, the first two calls return true, the count
    // reaches 0 and the third returns false.
    std::int32_t& left = Model().faults[fault];
    if (left == 0) return false;
    if (left > 0) --left;
    return true;
}

// Turns a handle back into its device, or null if it lies outside the current list or the device
// is closed. Because handles are only base plus index, a handle kept from before a close works
// again once the same index is reopened. The pointer is good only until the device list changes.
TDevice* DeviceOf(FT_HANDLE handle)
{
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    TModel& m = Model();
    if (value < HANDLE_BASE || value >= HANDLE_BASE + m.devices.size()) return nullptr;
    TDevice& d = m.devices[value - HANDLE_BASE];
    return d.open ? &d : nullptr;
}

FT_HANDLE HandleOf(std::size_t index)
{
    return reinterpret_cast<FT_HANDLE>(HANDLE_BASE + index);
}

// A chip without a Korvat device never counts as unplugged, so its reads and writes keep working.
bool Unplugged(const TDevice& d)
{
    return d.korvat != nullptr && !d.korvat->Plugged();
}

// Moves the bytes that have reached the chip by now into its receive queue.
void Collect(TDevice& d)
{
    if (d.korvat == nullptr) return;
    // Taken once for the whole loop, so every chunk is read as of the same moment and a moving
    // clock cannot keep feeding the loop.
    const std::uint64_t now = Now();
    std::uint8_t chunk[512];
    for (;;) {
        const std::size_t n = d.korvat->HostRead(chunk, sizeof chunk, now);
        d.received.insert(d.received.end(), chunk, chunk + n);
        // A short chunk means nothing more has arrived. With 700 bytes waiting, the reads give 512
        // and 188 and the loop ends; with exactly 512, a second read returning 0 ends it.
        if (n < sizeof chunk) break;
    }
}

// Widens any argument to the 64-bit form the call log stores. Pointers need reinterpret_cast and
// integers static_cast, and the constexpr branch compiles only the one that fits the type. A
// negative int is sign-extended, so -1 is logged as all ones.
template <typename T>
std::uint64_t Arg(T value)
{
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<std::uintptr_t>(value);
    } else {
        return static_cast<std::uint64_t>(value);
    }
}

// Logs one call and hands its status back, so that entry points can end with a single return.
// Arguments are logged as raw values: for a pointer it is the address, not what it points to.
FT_STATUS Record(const char* name, std::initializer_list<std::uint64_t> args, FT_STATUS status,
                 const char* text = nullptr)
{
    TModel& m = Model();
    // A full log drops the new entry, not an old one, so the earliest calls are the ones kept.
    if (m.calls.size() >= MAX_CALLS) return status;
    KorvatSimCall call{};
    // The entry starts zeroed and one byte less than the field is copied, so the name stays
    // terminated even when strncpy cuts it. The text below is handled the same way.
    std::strncpy(call.name, name, sizeof call.name - 1);
    std::size_t i = 0;
    for (const std::uint64_t a : args) {
        // The log has room for eight arguments; further ones are ignored. FT_GetDeviceInfoDetail
        // uses all eight.
        if (i < 8) call.args[i++] = a;
    }
    if (text != nullptr) std::strncpy(call.text, text, sizeof call.text - 1);
    call.status = status;
    call.timeMicros = Now();
    m.calls.push_back(call);
    return status;
}

// Copies as much text as fits and always terminates it; the rest of the buffer is not padded. The
// size must be at least 1, since size - 1 is computed unsigned. With size 16, a 20-character text
// is cut to 15.
void CopyText(char* out, std::size_t size, const std::string& text)
{
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Shared by FT_Open and FT_OpenEx, which have already checked that handle is not null. On failure
// the handle is left unwritten.
FT_STATUS Open(std::size_t index, FT_HANDLE* handle)
{
    TModel& m = Model();
    if (index >= m.devices.size()) return FT_DEVICE_NOT_FOUND;
    TDevice& d = m.devices[index];
    // A device can be open only once at a time, so a second open is refused and the first handle
    // stays valid.
    if (d.open) return FT_DEVICE_NOT_OPENED;
    d.open = true;
    d.settings.open = 1;
    *handle = HandleOf(index);
    return FT_OK;
}

// Loads the scenario the environment names, once, when the library loads.
struct TStartUp {
    // The default scenario is applied first, so a usable model exists when the variable is unset
    // or its file cannot be opened. The result of the load is ignored because nobody could receive
    // it at load time.
    TStartUp()
    {
        ApplyScenario({});
        const char* path = std::getenv("KORVAT_SIM_SCENARIO");
        if (path != nullptr && path[0] != '\0') {
            (void)KorvatSimLoadScenario(path);
        }
    }
} startUp;

}  // namespace

// ---- the D2XX entry points ----

KORVAT_SIM_EXPORT FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* handle)
{
    // Stands for a null handle pointer or a negative number. The sign is checked before the cast
    // to size_t, which would turn -1 into a huge index.
    FT_STATUS status = FT_INVALID_PARAMETER;
    if (handle != nullptr && deviceNumber >= 0) {
        status = Open(static_cast<std::size_t>(deviceNumber), handle);
    }
    return Record("FT_Open", {Arg(deviceNumber), Arg(handle)}, status);
}

// Finds the first device whose description or serial number equals the given text and opens it,
// then applies the open fault. Unknown flags give FT_NOT_SUPPORTED even if a pointer is null,
// while a null pointer with valid flags gives FT_INVALID_PARAMETER.
KORVAT_SIM_EXPORT FT_STATUS FT_OpenEx(void* arg1, DWORD flags, FT_HANDLE* handle)
{
    TModel& m = Model();
    std::string text;
    FT_STATUS status = FT_INVALID_PARAMETER;
    // Remembered so that a simulated open failure can put back the value the caller had, as though
    // the handle had never been written.
    const FT_HANDLE before = handle != nullptr ? *handle : nullptr;
    if (arg1 != nullptr && handle != nullptr &&
        (flags == OPEN_BY_DESCRIPTION || flags == OPEN_BY_SERIAL_NUMBER)) {
        const char* chars = static_cast<const char*>(arg1);
        // The length is bounded so that an unterminated argument is not scanned without end.
        text.assign(chars, strnlen(chars, KORVAT_SIM_TEXT_SIZE));
        status = FT_DEVICE_NOT_FOUND;
        for (std::size_t i = 0; i < m.devices.size(); ++i) {
            const TDevice& d = m.devices[i];
            if ((flags == OPEN_BY_DESCRIPTION ? d.description : d.serial) == text) {
                status = Open(i, handle);
                // The search ends at the first match even if that device is already open. Of two
                // devices with equal descriptions, the second is therefore never reached by
                // description.
                break;
            }
        }
        // Read directly and not through Fires, so it stays in force for every later open until it
        // is set to 0. It also replaces the status when no device matched.
        const std::int32_t openFault = m.faults[KORVAT_SIM_OPEN_FAILS];
        if (openFault != 0) {
            if (status == FT_OK) {
                // Opened and lost again: a stored handle (fault 2) is stale.
                TDevice& d = m.devices[reinterpret_cast<std::uintptr_t>(*handle) - HANDLE_BASE];
                d.open = false;
                d.settings.open = 0;
                // With fault 2 the caller keeps the handle value although the device is closed
                // again, so DeviceOf rejects it in later calls. With any other value the caller's
                // old handle is restored.
                if (openFault != 2) *handle = before;
            }
            status = FT_DEVICE_NOT_OPENED;
        }
    } else if (flags != OPEN_BY_DESCRIPTION && flags != OPEN_BY_SERIAL_NUMBER) {
        status = FT_NOT_SUPPORTED;
    }
    return Record("FT_OpenEx", {Arg(arg1), Arg(flags), Arg(handle)}, status,
                  text.empty() ? nullptr : text.c_str());
}

// The meaning of the two pointers depends on the flags: a count in arg1, an index passed as the
// value of arg1 with a buffer in arg2, or an array of buffers in arg1 with a count in arg2.
KORVAT_SIM_EXPORT FT_STATUS FT_ListDevices(void* arg1, void* arg2, DWORD flags)
{
    TModel& m = Model();
    FT_STATUS status = FT_OK;
    const bool bySerial = (flags & OPEN_BY_SERIAL_NUMBER) != 0;
    if ((flags & LIST_NUMBER_ONLY) != 0) {
        if (arg1 == nullptr) {
            status = FT_INVALID_PARAMETER;
        } else if (m.faults[KORVAT_SIM_COUNT_STATUS] != 0) {
            // The fault's value is itself the status returned, and the count is left unwritten. It
            // is not used up by the call.
            status = static_cast<FT_STATUS>(m.faults[KORVAT_SIM_COUNT_STATUS]);
        } else {
            *static_cast<DWORD*>(arg1) = static_cast<DWORD>(m.devices.size());
        }
    } else if ((flags & LIST_BY_INDEX) != 0) {
        // The index travels in the pointer argument itself, so arg1 is never dereferenced here and
        // a null arg1 means device 0.
        const auto index = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(arg1));
        if (arg2 == nullptr) {
            status = FT_INVALID_PARAMETER;
        } else if (index >= m.devices.size()) {
            status = FT_DEVICE_NOT_FOUND;
        } else {
            const TDevice& d = m.devices[index];
            CopyText(static_cast<char*>(arg2), bySerial ? SERIAL_SIZE : KORVAT_SIM_TEXT_SIZE,
                     bySerial ? d.serial : d.description);
        }
    } else if ((flags & LIST_ALL) != 0) {
        if (arg1 == nullptr || arg2 == nullptr) {
            status = FT_INVALID_PARAMETER;
        } else if (Fires(KORVAT_SIM_LISTINGS_FAIL)) {
            status = FT_IO_ERROR;
        } else {
            char** list = static_cast<char**>(arg1);
            // Plays devices being plugged in between the host's count and its listing. A negative
            // fault value counts as none.
            const std::size_t extra =
                static_cast<std::size_t>(m.faults[KORVAT_SIM_DEVICES_ADDED_AT_LISTING] > 0
                                             ? m.faults[KORVAT_SIM_DEVICES_ADDED_AT_LISTING]
                                             : 0);
            // The count reported at the end is this total even if the loop stops early. With two
            // devices, one extra and a list of two buffers and a null, two texts are written, the
            // overrun is flagged and the count is 3.
            const std::size_t total = m.devices.size() + extra;
            for (std::size_t i = 0; i < total; ++i) {
                if (list[i] == nullptr) {
                    m.listOverrun = true;
                    break;
                }
                const std::string text = i < m.devices.size()
                                             ? (bySerial ? m.devices[i].serial : m.devices[i].description)
                                             : std::string("Extra");
                CopyText(list[i], bySerial ? SERIAL_SIZE : KORVAT_SIM_TEXT_SIZE, text);
            }
            *static_cast<DWORD*>(arg2) = static_cast<DWORD>(total);
        }
    } else {
        status = FT_INVALID_PARAMETER;
    }
    return Record("FT_ListDevices", {Arg(arg1), Arg(arg2), Arg(flags)}, status);
}

// Only the open state changes. Settings, unread bytes and the log of written bytes stay, so
// reopening the device finds them again. Closing twice gives FT_INVALID_HANDLE, because DeviceOf
// no longer finds an open device.
KORVAT_SIM_EXPORT FT_STATUS FT_Close(FT_HANDLE handle)
{
    TDevice* d = DeviceOf(handle);
    FT_STATUS status = FT_INVALID_HANDLE;
    if (d != nullptr) {
        d->open = false;
        d->settings.open = 0;
        status = FT_OK;
    }
    return Record("FT_Close", {Arg(handle)}, status);
}

KORVAT_SIM_EXPORT FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD toRead, DWORD* bytesRead)
{
    TDevice* d = DeviceOf(handle);
    FT_STATUS status = FT_OK;
    DWORD delivered = 0;
    if (d == nullptr) {
        status = FT_INVALID_HANDLE;
    } else if (buffer == nullptr || bytesRead == nullptr) {
        status = FT_INVALID_PARAMETER;
    } else if (Unplugged(*d) || Fires(KORVAT_SIM_READS_FAIL)) {
        status = FT_IO_ERROR;
        *bytesRead = 0;
    } else {
        // Must precede the copy, or bytes that have arrived since the last call would be missed.
        Collect(*d);
        auto* out = static_cast<std::uint8_t*>(buffer);
        while (delivered < toRead && !d->received.empty()) {
            out[delivered++] = d->received.front();
            d->received.pop_front();
        }
        *bytesRead = delivered + static_cast<DWORD>(Model().faults[KORVAT_SIM_READ_OVERCLAIM]);
        // Checked after the bytes have left the queue: the caller gets data and count together
        // with an error, and another read will not return those bytes again.
        if (Fires(KORVAT_SIM_READS_FAIL_WITH_BYTES)) status = FT_IO_ERROR;
    }
    // The fifth logged value is the number of bytes really copied, which stays true when the
    // over-claim fault makes *bytesRead larger.
    return Record("FT_Read", {Arg(handle), Arg(buffer), Arg(toRead), Arg(bytesRead), delivered},
                  status);
}

#ifndef KORVAT_SIM_WITHOUT_FT_WRITE
// Accepts the bytes in full or not at all. A refused write neither reaches the device nor enters
// the written log. The system error is kept in a local until the end, and is left untouched when
// the write succeeds or fails for a bad handle or null pointer.
KORVAT_SIM_EXPORT FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, DWORD toWrite,
                                     DWORD* bytesWritten)
{
    TDevice* d = DeviceOf(handle);
    FT_STATUS status = FT_OK;
    int error = 0;
    std::uint64_t firstByte = 0;
    if (d == nullptr) {
        status = FT_INVALID_HANDLE;
    } else if (buffer == nullptr || bytesWritten == nullptr) {
        status = FT_INVALID_PARAMETER;
    } else if (Unplugged(*d)) {
        status = FT_IO_ERROR;
        error = EIO;
        *bytesWritten = 0;
    } else if (Fires(KORVAT_SIM_WRITES_FAIL)) {
        status = FT_IO_ERROR;
        error = EIO;
        *bytesWritten = 0;
    } else {
        const auto* data = static_cast<const std::uint8_t*>(buffer);
        // Guarded because an empty write may come with a buffer that has no readable byte; the log
        // then shows 0.
        if (toWrite > 0) firstByte = data[0];
        d->written.insert(d->written.end(), data, data + toWrite);
        // Passes the current time along, so that the device can time its work on the same clock
        // Collect reads with.
        if (d->korvat != nullptr) d->korvat->HostWrite(data, toWrite, Now());
        *bytesWritten = toWrite;
        // The bytes have already been logged and given to the device at this point, although the
        // caller is told of an error and a count of 0. This is how a write still in progress looks
        // to the host.
        if (Fires(KORVAT_SIM_WRITES_PENDING)) {
            status = FT_IO_ERROR;
            error = EINPROGRESS;
            *bytesWritten = 0;
        }
    }
    const FT_STATUS result = Record(
        "FT_Write", {Arg(handle), Arg(buffer), Arg(toWrite), Arg(bytesWritten), firstByte}, status);
    // Last, so nothing after it can disturb what the caller reads.
    if (error != 0) {
#if defined(_WIN32)
        // ERROR_IO_PENDING, or ERROR_GEN_FAILURE for any other fault.
        SetLastError(error == EINPROGRESS ? 997ul : 31ul);
#else
        errno = error;
#endif
    }
    return result;
}
#endif

// Only counts the resets. Unread bytes, settings and the open state are unchanged.
KORVAT_SIM_EXPORT FT_STATUS FT_ResetDevice(FT_HANDLE handle)
{
    TDevice* d = DeviceOf(handle);
    if (d != nullptr) ++d->settings.resets;
    return Record("FT_ResetDevice", {Arg(handle)}, d != nullptr ? FT_OK : FT_INVALID_HANDLE);
}

#ifndef KORVAT_SIM_WITHOUT_FT_PURGE
KORVAT_SIM_EXPORT FT_STATUS FT_Purge(FT_HANDLE handle, DWORD mask)
{
    TDevice* d = DeviceOf(handle);
    // Bit 1 selects the receive side. Other bits are accepted without effect, since writes go
    // straight through and leave nothing pending to purge.
    if (d != nullptr && (mask & 1) != 0) {
        // Fetches what has arrived by now before clearing; otherwise those bytes would turn up in
        // the next read as if they had come after the purge.
        Collect(*d);
        d->received.clear();
    }
    return Record("FT_Purge", {Arg(handle), Arg(mask)}, d != nullptr ? FT_OK : FT_INVALID_HANDLE);
}
#endif

// The values are kept for KorvatSimSettings to report; no read or write here consults them.
KORVAT_SIM_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE handle, DWORD readTimeout, DWORD writeTimeout)
{
    TDevice* d = DeviceOf(handle);
    if (d != nullptr) {
        d->settings.readTimeout = readTimeout;
        d->settings.writeTimeout = writeTimeout;
    }
    return Record("FT_SetTimeouts", {Arg(handle), Arg(readTimeout), Arg(writeTimeout)},
                  d != nullptr ? FT_OK : FT_INVALID_HANDLE);
}

KORVAT_SIM_EXPORT FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, DWORD* rxBytes)
{
    TDevice* d = DeviceOf(handle);
    FT_STATUS status = FT_OK;
    if (d == nullptr) {
        status = FT_INVALID_HANDLE;
    } else if (rxBytes == nullptr) {
        status = FT_INVALID_PARAMETER;
    } else if (Unplugged(*d) || Fires(KORVAT_SIM_QUEUE_STATUS_FAILS)) {
        status = FT_IO_ERROR;
        *rxBytes = 0;
    } else {
        // Makes the count include everything that has arrived up to now. The bytes stay queued, so
        // a following FT_Read can fetch them.
        Collect(*d);
        *rxBytes = static_cast<DWORD>(d->received.size());
    }
    return Record("FT_GetQueueStatus", {Arg(handle), Arg(rxBytes)}, status);
}

KORVAT_SIM_EXPORT FT_STATUS FT_SetBaudRate(FT_HANDLE handle, DWORD rate)
{
    TDevice* d = DeviceOf(handle);
    FT_STATUS status = d != nullptr ? FT_OK : FT_INVALID_HANDLE;
    // Both limits are allowed: 183 and 3000000 are accepted, 182 is refused. A refused rate leaves
    // the earlier one in the settings.
    if (d != nullptr && (rate < 183 || rate > 3000000)) {
        status = FT_INVALID_BAUD_RATE;
    } else if (d != nullptr) {
        d->settings.baudRate = rate;
    }
    return Record("FT_SetBaudRate", {Arg(handle), Arg(rate)}, status);
}

KORVAT_SIM_EXPORT FT_STATUS FT_GetDriverVersion(FT_HANDLE handle, DWORD* version)
{
    TDevice* d = DeviceOf(handle);
    FT_STATUS status = d == nullptr ? FT_INVALID_HANDLE : (version == nullptr ? FT_INVALID_PARAMETER : FT_OK);
    if (status == FT_OK) *version = DRIVER_VERSION;
    return Record("FT_GetDriverVersion", {Arg(handle), Arg(version)}, status);
}

KORVAT_SIM_EXPORT FT_STATUS FT_GetLibraryVersion(DWORD* version)
{
    FT_STATUS status = version == nullptr ? FT_INVALID_PARAMETER : FT_OK;
    if (status == FT_OK) *version = LIBRARY_VERSION;
    return Record("FT_GetLibraryVersion", {Arg(version)}, status);
}

KORVAT_SIM_EXPORT FT_STATUS FT_GetBitMode(FT_HANDLE handle, std::uint8_t* mode)
{
    TDevice* d = DeviceOf(handle);
    FT_STATUS status = d == nullptr ? FT_INVALID_HANDLE : (mode == nullptr ? FT_INVALID_PARAMETER : FT_OK);
    // The fault is tested only after handle and pointer have passed, so an invalid call does not
    // use up a counted failure.
    if (status == FT_OK && Fires(KORVAT_SIM_GET_BIT_MODE_FAILS)) {
        status = FT_IO_ERROR;
    } else if (status == FT_OK) {
        *mode = d->bitModeAnswer;
    }
    return Record("FT_GetBitMode", {Arg(handle), Arg(mode)}, status);
}

// Stores the request without changing what FT_GetBitMode answers.
KORVAT_SIM_EXPORT FT_STATUS FT_SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode)
{
    TDevice* d = DeviceOf(handle);
    if (d != nullptr) {
        d->settings.bitMask = mask;
        d->settings.bitMode = mode;
    }
    return Record("FT_SetBitMode", {Arg(handle), Arg(mask), Arg(mode)},
                  d != nullptr ? FT_OK : FT_INVALID_HANDLE);
}

KORVAT_SIM_EXPORT FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, std::uint8_t* timer)
{
    TDevice* d = DeviceOf(handle);
    FT_STATUS status = d == nullptr ? FT_INVALID_HANDLE : (timer == nullptr ? FT_INVALID_PARAMETER : FT_OK);
    // Until the host sets a value the stored latency is -1 and 16 is reported, the usual FTDI
    // default in milliseconds.
    if (status == FT_OK) {
        *timer = static_cast<std::uint8_t>(d->settings.latency < 0 ? 16 : d->settings.latency);
    }
    return Record("FT_GetLatencyTimer", {Arg(handle), Arg(timer)}, status);
}

KORVAT_SIM_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t timer)
{
    TDevice* d = DeviceOf(handle);
    if (d != nullptr) d->settings.latency = timer;
    return Record("FT_SetLatencyTimer", {Arg(handle), Arg(timer)},
                  d != nullptr ? FT_OK : FT_INVALID_HANDLE);
}

KORVAT_SIM_EXPORT FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength,
                                                      std::uint8_t stopBits, std::uint8_t parity)
{
    TDevice* d = DeviceOf(handle);
    FT_STATUS status = d != nullptr ? FT_OK : FT_INVALID_HANDLE;
    // Word length must be 7 or 8, stop bits 0 or 2, and parity 0 to 4. The three are stored
    // together or not at all: 8, 0, 0 is accepted, while 8, 1, 0 is refused and changes nothing.
    if (d != nullptr && ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) ||
                         parity > 4)) {
        status = FT_INVALID_PARAMETER;
    } else if (d != nullptr) {
        d->settings.wordLength = wordLength;
        d->settings.stopBits = stopBits;
        d->settings.parity = parity;
    }
    return Record("FT_SetDataCharacteristics",
                  {Arg(handle), Arg(wordLength), Arg(stopBits), Arg(parity)}, status);
}

KORVAT_SIM_EXPORT FT_STATUS FT_CreateDeviceInfoList(DWORD* count)
{
    TModel& m = Model();
    FT_STATUS status = count == nullptr ? FT_INVALID_PARAMETER : FT_OK;
    if (status == FT_OK) {
        // Set only when the count could be delivered, so a call with a null pointer does not
        // unlock FT_GetDeviceInfoDetail.
        m.infoListBuilt = true;
        *count = static_cast<DWORD>(m.devices.size());
    }
    return Record("FT_CreateDeviceInfoList", {Arg(count)}, status);
}

// Each output pointer may be null and is then skipped. Text buffers that are given must hold
// SERIAL_SIZE and KORVAT_SIM_TEXT_SIZE bytes.
KORVAT_SIM_EXPORT FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, DWORD* device, DWORD* id,
                                             char* serialNumber, char* description, void* dummy)
{
    TDevice* d = DeviceOf(handle);
    if (d != nullptr) {
        if (device != nullptr) *device = DEVICE_TYPE_232R;
        if (id != nullptr) *id = DEVICE_ID;
        if (serialNumber != nullptr) CopyText(serialNumber, SERIAL_SIZE, d->serial);
        if (description != nullptr) CopyText(description, KORVAT_SIM_TEXT_SIZE, d->description);
    }
    return Record("FT_GetDeviceInfo",
                  {Arg(handle), Arg(device), Arg(id), Arg(serialNumber), Arg(description), Arg(dummy)},
                  d != nullptr ? FT_OK : FT_INVALID_HANDLE);
}

#ifndef KORVAT_SIM_WITHOUT_FT_GETDEVICEINFODETAIL
KORVAT_SIM_EXPORT FT_STATUS FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                                   DWORD* locId, void* serialNumber,
                                                   void* description, FT_HANDLE* handle)
{
    TModel& m = Model();
    FT_STATUS status = FT_OK;
    if (!m.infoListBuilt || index >= m.devices.size()) {
        status = FT_DEVICE_NOT_FOUND;
    } else {
        // Reads the live device and not a copy made when the list was built, so the open flag and
        // handle are those of this moment.
        const TDevice& d = m.devices[index];
        if (flags != nullptr) *flags = d.open ? 1 : 0;
        if (type != nullptr) *type = DEVICE_TYPE_232R;
        if (id != nullptr) *id = DEVICE_ID;
        if (locId != nullptr) *locId = 0;
        if (serialNumber != nullptr) CopyText(static_cast<char*>(serialNumber), SERIAL_SIZE, d.serial);
        if (description != nullptr) {
            CopyText(static_cast<char*>(description), KORVAT_SIM_TEXT_SIZE, d.description);
        }
        if (handle != nullptr) *handle = d.open ? HandleOf(index) : nullptr;
    }
    return Record("FT_GetDeviceInfoDetail",
                  {Arg(index), Arg(flags), Arg(type), Arg(id), Arg(locId), Arg(serialNumber),
                   Arg(description), Arg(handle)},
                  status);
}
#endif

// ---- control ----

KORVAT_SIM_EXPORT void KorvatSimReset(void)
{
    TModel& m = Model();
    ApplyScenario({});
    m.calls.clear();
    m.timeSource = nullptr;
    m.timeContext = nullptr;
}

// Returns 0 on success and -1 on failure, but the two failures differ: a file that cannot be
// opened leaves the model as it was, while one that cannot be parsed resets it to the default
// scenario.
KORVAT_SIM_EXPORT int KorvatSimLoadScenario(const char* path)
{
    std::ifstream in(path != nullptr ? path : "");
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

// Replaces the attached devices while keeping the scenario's settings and the faults. Invalid
// arguments are refused before anything is cleared. Old handles stop working, and pointers from
// KorvatSimDevice dangle afterwards.
KORVAT_SIM_EXPORT int KorvatSimSetDevices(const char* const* descriptions,
                                          const char* const* serials, uint32_t count)
{
    if (count > KORVAT_SIM_MAX_DEVICES || (count > 0 && descriptions == nullptr)) return -1;
    TModel& m = Model();
    m.devices.clear();
    m.infoListBuilt = false;
    for (uint32_t i = 0; i < count; ++i) {
        char serial[SERIAL_SIZE];
        // Serial number used when the caller gives none; the first device gets KV000001. Numbering
        // from the position keeps the defaults distinct.
        std::snprintf(serial, sizeof serial, "KV%06u", static_cast<unsigned>(i + 1));
        AddDevice(descriptions[i] != nullptr ? descriptions[i] : "",
                  serials != nullptr && serials[i] != nullptr ? serials[i] : serial);
    }
    return 0;
}

// A null source goes back to the steady clock. The context is handed to the source on every
// reading, so it must stay valid for as long as the source is set.
KORVAT_SIM_EXPORT void KorvatSimSetTimeSource(KorvatSimTimeSource source, void* context)
{
    Model().timeSource = source;
    Model().timeContext = context;
}

// Numbers outside 1 to 15 are ignored. Setting 0 switches a fault off, and what other values mean
// depends on whether the entry point counts the fault with Fires or reads it directly.
KORVAT_SIM_EXPORT void KorvatSimSetFault(int fault, int32_t value)
{
    if (fault > 0 && fault < 16) Model().faults[fault] = value;
}

KORVAT_SIM_EXPORT void KorvatSimSetBitModeAnswer(uint32_t index, uint8_t value)
{
    TModel& m = Model();
    if (index < m.devices.size()) m.devices[index].bitModeAnswer = value;
}

// Puts bytes straight into the receive queue, as if the line had delivered them. It works on
// closed devices and on those without a Korvat device; they queue behind bytes already collected.
KORVAT_SIM_EXPORT void KorvatSimQueueReceive(uint32_t index, const uint8_t* data, uint32_t count)
{
    TModel& m = Model();
    if (index < m.devices.size() && data != nullptr) {
        m.devices[index].received.insert(m.devices[index].received.end(), data, data + count);
    }
}

// Collects first, as FT_GetQueueStatus does, but takes an index, works on a closed device and is
// neither logged nor subject to faults.
KORVAT_SIM_EXPORT uint32_t KorvatSimQueued(uint32_t index)
{
    TModel& m = Model();
    if (index >= m.devices.size()) return 0;
    Collect(m.devices[index]);
    return static_cast<uint32_t>(m.devices[index].received.size());
}

// Returns the full number of bytes written, whatever max is, so a first call with a null out gives
// the size needed. With 5 bytes written and max 3, three are copied and 5 is returned.
KORVAT_SIM_EXPORT uint32_t KorvatSimWritten(uint32_t index, uint8_t* out, uint32_t max)
{
    TModel& m = Model();
    if (index >= m.devices.size()) return 0;
    const std::vector<std::uint8_t>& w = m.devices[index].written;
    for (uint32_t i = 0; out != nullptr && i < max && i < w.size(); ++i) out[i] = w[i];
    return static_cast<uint32_t>(w.size());
}

// An index out of range gives the same answer as a device on which nothing has been set.
KORVAT_SIM_EXPORT KorvatSimChipSettings KorvatSimSettings(uint32_t index)
{
    TModel& m = Model();
    return index < m.devices.size() ? m.devices[index].settings : FreshSettings();
}

// The model keeps ownership; the pointer is valid until the device list is replaced. Null means a
// bad index or a chip without a Korvat device.
KORVAT_SIM_EXPORT void* KorvatSimDevice(uint32_t index)
{
    TModel& m = Model();
    return index < m.devices.size() ? m.devices[index].korvat.get() : nullptr;
}

KORVAT_SIM_EXPORT size_t KorvatSimCallCount(void)
{
    return Model().calls.size();
}

// Copies the entry out, so it stays usable after the log is cleared. Valid indexes run from 0 to
// KorvatSimCallCount() - 1; otherwise -1 is returned and out is untouched.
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

// Stays set once a listing has met a null buffer, until a scenario is applied or KorvatSimReset is
// called.
KORVAT_SIM_EXPORT int KorvatSimListOverrun(void)
{
    return Model().listOverrun ? 1 : 0;
}
