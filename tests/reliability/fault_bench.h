#pragma once
// The bench the reliability tests run whole upgrades on: the embedded image,
// the programming sequence as the window runs it (StartUpgrade, then the
// Timer1 tick's ContinueUpgrade), a fake window, the virtual clock, and a
// guard link between the protocol and the transport that counts every link
// operation, fires faults at chosen requests and stops a run that outlives
// its bounds.
//
// What every run is judged on:
// - it ends within RUN_LIMIT_MICROS of virtual time and RUN_LIMIT_OPERATIONS
//   link operations. Past either bound the guard fails every operation, so
//   the run ends at once with "Programming error" and is counted as a hang;
// - "Programming Succesfull" (blue) only when the device holds the image
//   wherever the passes write (program memory from 0x200, EEPROM 0x80-0xFF,
//   the config and ID bytes), otherwise "Programming error" (red);
// - no erase or write below 0x200, and the bootloader area unchanged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "device/korvat_device.h"
#include "link/byte_link.h"

// Bounds on one run. A fault-free upgrade of the embedded image takes about
// 153 s of virtual time and 21,000 link operations; a request costs at most
// four attempts of a hunt capped at MAX_HUNT_BYTES, so even a run that fails
// every request late stays far below these.
inline constexpr std::uint64_t RUN_LIMIT_MICROS = 2ULL * 3600 * 1000 * 1000;  // 2 h
inline constexpr std::uint64_t RUN_LIMIT_OPERATIONS = 2'000'000;

// The frames the host sends in a fault-free upgrade, by index: ten enter
// texts, the version request, the 120 erases, then the writes.
inline constexpr std::size_t VERSION_FRAME = 10;
inline constexpr std::size_t FIRST_ERASE_FRAME = 11;
inline constexpr std::size_t FIRST_WRITE_FRAME = FIRST_ERASE_FRAME + 120;

// What a fault plan may do at the start of a request frame the host sends:
// change the device's faults, or have the guard swallow the frame whole.
struct TFrameContext {
    std::size_t frameIndex;      // 0-based, counting every frame the host starts
    std::uint64_t nowMicros;
    ksim::KorvatDevice* device;  // null where the device runs in another process
    std::mt19937_64& random;
    bool dropThisFrame = false;  // the guard swallows the whole frame
    bool dropFirstZero = false;  // ... or only its first 0x00 after the start pair
};
using TFrameHook = std::function<void(TFrameContext&)>;

// The device of a run, its random faults seeded with `seed`. Both transports
// start the device's memory at 0x00, which differs from an erased 0xFF, so a
// missed erase or write shows wherever the image does not hold 0x00.
ksim::DeviceConfig BaseConfig(std::uint64_t seed);

// One run's faults: the device's configuration (line faults, seed, ...) and a
// hook called as each request frame begins.
struct TFaultPlan {
    ksim::DeviceConfig config;
    TFrameHook onFrame;
    std::uint64_t seed = 1;
};

// The device's memory after a run, and the erases and writes below 0x200 it
// refused.
struct TDeviceSnapshot {
    bool valid = false;
    std::array<std::uint8_t, ksim::PROGRAM_SIZE> program{};
    std::array<std::uint8_t, ksim::EEPROM_SIZE> eeprom{};
    std::array<std::uint8_t, ksim::CONFIG_SIZE> config{};
    std::array<std::uint8_t, ksim::ID_SIZE> id{};
    std::size_t violations = 0;
};
TDeviceSnapshot SnapshotOf(const ksim::KorvatDevice& device);

// The transport the protocol's bytes take below the guard.
class TTransport {
public:
    virtual ~TTransport() = default;
    // Prepares a fresh device for one run with `config`; returns it, or null
    // when it runs in another process (then only `config`'s seed, line
    // faults and acknowledgeMalformed may be honoured, by the transport's own
    // means).
    virtual ksim::KorvatDevice* Begin(const ksim::DeviceConfig& config) = 0;
    // Called after the guard link is installed and before the upgrade starts
    // (device detection, say). Returns false when the device was not found.
    virtual bool Connect() { return true; }
    // The link the guard forwards to.
    virtual TByteLink& Link() = 0;
    // Called after the upgrade, with the guard still installed.
    virtual TDeviceSnapshot End() = 0;
};

struct TRunOutcome {
    bool successShown = false;  // "Programming Succesfull" in blue
    bool errorShown = false;    // "Programming error" in red
    bool hung = false;          // a bound was reached
    bool connected = true;
    bool memoryMatches = false; // the device holds the image where the passes write
    std::string mismatch;       // the first difference, when it does not
    std::size_t violations = 0; // erases or writes below 0x200 the device saw
    std::size_t violationsSent = 0; // ... and those the host sent
    bool bootloaderIntact = true;
    std::uint64_t virtualMicros = 0;
    std::uint64_t operations = 0;
    std::size_t frames = 0;

    bool FalseSuccess() const { return successShown && !memoryMatches; }
};

// Judges the device's memory after a run against the embedded image (where
// the passes write) and the bootloader area: sets memoryMatches, mismatch,
// violations and bootloaderIntact. Leaves the image table empty.
void JudgeDevice(const TDeviceSnapshot& snapshot, TRunOutcome* outcome);

// Runs one full upgrade of the embedded image through `transport`.
TRunOutcome RunUpgrade(TTransport& transport, const TFaultPlan& plan);

// One row of the results table: a fault at a rate over several seeded runs.
struct TRowStats {
    std::string fault;
    std::string rate;
    int runs = 0;
    int successes = 0;
    int errors = 0;
    int falseSuccesses = 0;
    int violations = 0;
    int hangs = 0;
    int neitherShown = 0;  // runs that ended showing neither text
    std::uint64_t longestMicros = 0;
    std::uint64_t mostOperations = 0;

    void Add(const TRunOutcome& outcome);
};

// Prints the table's header (once per process) and a row, as Markdown.
void PrintRow(const TRowStats& row);
