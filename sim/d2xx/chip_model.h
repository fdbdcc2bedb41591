#pragma once
// The model behind the simulated D2XX library: the attached FTDI devices,
// each with its receive queue, the chip settings it received and, for a
// device described "Nembra", the simulated Korvat device behind it; the
// faults that are on; the record of every FT_ call; and the time source.
// One process-wide model, as the real library keeps one device list.
// ft_exports.cpp serves the FT_ entry points from it, control_exports.cpp
// the KorvatSim ones.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "device/korvat_device.h"
#include "korvat_sim_d2xx.h"
#include "scenario.h"

namespace ksim::d2xx {

// The D2XX types as the API documentation gives them: 32-bit status and
// DWORD, a pointer-sized handle.
using FT_STATUS = std::uint32_t;
using DWORD = std::uint32_t;
using FT_HANDLE = void*;

inline constexpr FT_STATUS FT_OK = 0;
inline constexpr FT_STATUS FT_INVALID_HANDLE = 1;
inline constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
inline constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
inline constexpr FT_STATUS FT_IO_ERROR = 4;
inline constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
inline constexpr FT_STATUS FT_INVALID_BAUD_RATE = 7;
inline constexpr FT_STATUS FT_NOT_SUPPORTED = 17;

inline constexpr DWORD LIST_NUMBER_ONLY = 0x80000000u;
inline constexpr DWORD LIST_BY_INDEX = 0x40000000u;
inline constexpr DWORD LIST_ALL = 0x20000000u;
inline constexpr DWORD OPEN_BY_SERIAL_NUMBER = 1;
inline constexpr DWORD OPEN_BY_DESCRIPTION = 2;

inline constexpr std::uintptr_t HANDLE_BASE = 0x4B560000u;
inline constexpr DWORD LIBRARY_VERSION = 0x00010426;
inline constexpr DWORD DRIVER_VERSION = 0x00020812;
inline constexpr DWORD DEVICE_ID = 0x04036001;  // vendor 0x0403, product 0x6001
inline constexpr DWORD DEVICE_TYPE_232R = 5;
inline constexpr std::size_t SERIAL_SIZE = 16;
// The call record stops growing here, so a runaway caller cannot exhaust memory.
inline constexpr std::size_t MAX_CALLS = 1u << 21;

struct TDevice {
    std::string description;
    std::string serial;
    bool open = false;
    std::deque<std::uint8_t> received;
    std::vector<std::uint8_t> written;
    std::unique_ptr<ksim::KorvatDevice> korvat;
    KorvatSimChipSettings settings{};
    std::uint8_t bitModeAnswer = 0;
};

struct TModel {
    std::vector<TDevice> devices;
    bool infoListBuilt = false;
    bool listOverrun = false;
    std::int32_t faults[16] = {};
    std::vector<KorvatSimCall> calls;
    KorvatSimTimeSource timeSource = nullptr;
    void* timeContext = nullptr;
    TScenario scenario;
};

// The one model.
TModel& Model();
// Microseconds from the installed time source, else the monotonic clock.
std::uint64_t Now();
// Settings of a device that has received none (-1 everywhere).
KorvatSimChipSettings FreshSettings();
// Attaches a device; "Nembra" gets a Korvat device set up by the scenario.
void AddDevice(const std::string& description, const std::string& serial);
// Replaces devices and faults by the scenario's; closes everything.
void ApplyScenario(const TScenario& scenario);
// Takes one use of a counted fault: true when it fires now.
bool Fires(int fault);
// The open device a handle names, else nullptr.
TDevice* DeviceOf(FT_HANDLE handle);
FT_HANDLE HandleOf(std::size_t index);
// The Korvat device behind it has been unplugged.
bool Unplugged(const TDevice& d);
// Moves the bytes that have reached the chip by now into its receive queue.
void Collect(TDevice& d);
// Opens device `index`: FT_OK, FT_DEVICE_NOT_FOUND, or FT_DEVICE_NOT_OPENED
// when it is open already.
FT_STATUS Open(std::size_t index, FT_HANDLE* handle);
// Copies at most size - 1 bytes and a terminating zero.
void CopyText(char* out, std::size_t size, const std::string& text);

// Appends a call to the record (up to MAX_CALLS) and returns its status.
FT_STATUS Record(const char* name, std::initializer_list<std::uint64_t> args, FT_STATUS status,
                 const char* text = nullptr);

// An argument as the call record keeps it: values, or pointers as integers.
template <typename T>
std::uint64_t Arg(T value)
{
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<std::uintptr_t>(value);
    } else {
        return static_cast<std::uint64_t>(value);
    }
}

}  // namespace ksim::d2xx
