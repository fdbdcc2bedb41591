#pragma once
// The simulated library's scenario: which devices are attached, how the
// Korvat device behind "Nembra" is set up, and which faults are on. Read
// from a small key=value file (KORVAT_SIM_SCENARIO names it when the library
// loads), one setting a line, '#' starting a comment:
//
//   device = Nembra, KV000001   description[, serial]; repeatable. The first
//                               device line replaces the default device.
//   baud = 9600                 the Korvat device's line rate
//   erase_service_us = 2000     per erase request
//   write_service_us = 1000     per write request
//   version = 1.3.0.0           the four version bytes
//   acknowledge_malformed = 0   1: the Korvat device answers a malformed
//                               request instead of ignoring it
//   bit_mode = 0x31             what FT_GetBitMode reports (every device)
//   fault.<name> = N            count_status, listings_fail, open_fails,
//                               writes_fail, writes_pending, reads_fail,
//                               reads_fail_with_bytes, queue_status_fails,
//                               get_bit_mode_fails, devices_added_at_listing,
//                               read_overclaim (see korvat_sim_d2xx.h)
//   device.<name> = N           the Korvat device's faults: reply_delay_us,
//                               withhold_replies, corrupt_replies,
//                               unplug_after_requests, version_reply_length,
//                               seed; and the line's per-byte rates
//                               drop_to_host, corrupt_to_host, insert_to_host,
//                               drop_to_device, corrupt_to_device,
//                               insert_to_device (0 to 1)
//   faulty_serial = KV000003    the device.* faults go to this serial
//                               number's device only (default: every one)
//
// Without a file: one device "Nembra" with a healthy bootloader at 9600. A
// file that is missing or holds a bad line (an unknown key, a value out of
// range) fails the library's start: it says so once on standard error, with
// the file, line and reason, and starts with no devices (FailedStartScenario).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "device/korvat_device.h"

namespace ksim::d2xx {

struct TScenarioDevice {
    std::string description;
    std::string serial;
};

struct TScenario {
    std::vector<TScenarioDevice> devices{{"Nembra", "KV000001"}};
    std::uint32_t baud = 9600;
    std::uint64_t eraseServiceMicros = 2000;
    std::uint64_t writeServiceMicros = 1000;
    std::uint8_t version[4] = {1, 3, 0, 0};
    bool acknowledgeMalformed = false;
    std::uint8_t bitMode = 0;
    // Fault number (KorvatSimFault) -> value.
    std::map<int, std::int32_t> faults;
    ksim::FaultConfig deviceFaults;
    // When set, the device.* faults above are this serial number's only, so
    // that one of several devices is the faulty one.
    std::string faultySerial;
};

// Parses scenario text. Returns false on a bad line and sets *line to its
// number and *reason to why; *scenario is then unspecified.
bool ParseScenario(const std::string& text, TScenario* scenario, int* line, std::string* reason);
// The same, with *error set to "line N: reason".
bool ParseScenario(const std::string& text, TScenario* scenario, std::string* error);

// Reads and parses the scenario file at `path`. Returns false and sets
// *error to "PATH: cannot open: <strerror>" or "PATH:LINE: reason".
bool LoadScenarioFile(const std::string& path, TScenario* scenario, std::string* error);

// The library after a failed start: no devices, and counting them
// (FT_ListDevices' number-only call) answers FT_OTHER_ERROR (18) and listing
// them FT_IO_ERROR, so that a program finds nothing and says so, and never
// works on a device the scenario did not describe.
TScenario FailedStartScenario();

// The scenario the library starts with; `path` is KORVAT_SIM_SCENARIO's
// value. Null or empty: the default scenario. A file that cannot be read or
// holds a bad line gives FailedStartScenario() and *error (as
// LoadScenarioFile says it); *error is left empty otherwise.
TScenario StartScenario(const char* path, std::string* error);

}  // namespace ksim::d2xx
