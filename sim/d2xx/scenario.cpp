/*
 * Turns key = value text into a TScenario, the settings the simulated library starts with.
 * StartScenario passes a file path to LoadScenarioFile, which reads the whole file and hands its
 * text to ParseScenario; that goes line by line and writes each setting straight into the caller's
 * scenario. Settings that no line names therefore keep the value they had before, and a bad line
 * stops the parse with the earlier lines already applied. StartScenario answers such a failure
 * with a separate scenario that has no devices, so a half-filled one isn't used.
 */
#include "scenario.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <cstdlib>
#include <sstream>

#include "korvat_sim_d2xx.h"

namespace ksim::d2xx {
namespace {

// Moves both ends inwards past white space; text that is all blanks ends with begin equal to end
// and gives an empty string. The cast to unsigned char is needed because isspace is undefined for
// negative char values. It also drops the carriage return that a CRLF file, opened in binary mode,
// leaves on each line.
std::string Trim(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// A whole number in decimal or 0x-hex within [low, high].
bool Number(const std::string& text, long long low, long long high, long long* value)
{
    // Without this test, empty text would pass as 0, because strtoll would stop at once on the
    // terminating null.
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 0 lets the prefix choose the radix, so 0x31 gives 49. A number too large for long long
    // comes back clamped to the type's limit, which the callers' ranges exclude, so errno needn't
    // be checked.
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (end == nullptr || *end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}

struct TFaultName {
    const char* name;
    int fault;
};
// Maps the part of a key after "fault." to its KorvatSimFault number. A new fault can't be set
// from a scenario until it has an entry here.
constexpr TFaultName FAULT_NAMES[] = {
    {"count_status", KORVAT_SIM_COUNT_STATUS},
    {"listings_fail", KORVAT_SIM_LISTINGS_FAIL},
    {"open_fails", KORVAT_SIM_OPEN_FAILS},
    {"writes_fail", KORVAT_SIM_WRITES_FAIL},
    {"writes_pending", KORVAT_SIM_WRITES_PENDING},
    {"reads_fail", KORVAT_SIM_READS_FAIL},
    {"reads_fail_with_bytes", KORVAT_SIM_READS_FAIL_WITH_BYTES},
    {"queue_status_fails", KORVAT_SIM_QUEUE_STATUS_FAILS},
    {"get_bit_mode_fails", KORVAT_SIM_GET_BIT_MODE_FAILS},
    {"devices_added_at_listing", KORVAT_SIM_DEVICES_ADDED_AT_LISTING},
    {"read_overclaim", KORVAT_SIM_READ_OVERCLAIM},
};

bool Rate(const std::string& text, double* rate)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The range test is written as a negation so that NaN, for which both comparisons are false,
    // is rejected too.
    if (text.empty() || end == nullptr || *end != '\0' || !(v >= 0.0 && v <= 1.0)) return false;
    *rate = v;
    return true;
}

// Sets one device.* fault, given its name without the prefix. Returns false for an unknown name
// and for a bad value alike, so the caller's message covers both.
bool DeviceFault(const std::string& name, const std::string& value, ksim::FaultConfig* f)
{
    long long n = 0;
    if (name == "drop_to_host") return Rate(value, &f->toHost.dropRate);
    if (name == "corrupt_to_host") return Rate(value, &f->toHost.corruptRate);
    if (name == "insert_to_host") return Rate(value, &f->toHost.insertRate);
    if (name == "drop_to_device") return Rate(value, &f->toDevice.dropRate);
    if (name == "corrupt_to_device") return Rate(value, &f->toDevice.corruptRate);
    if (name == "insert_to_device") return Rate(value, &f->toDevice.insertRate);
    // Handled before the shared range check below because it alone accepts -1.
    if (name == "version_reply_length") {
        if (!Number(value, -1, 250, &n)) return false;
        f->versionReplyLength = static_cast<int>(n);
        return true;
    }
    // The upper limit is below 4294967295, so the casts to uint32_t below lose nothing.
    if (!Number(value, 0, 4000000000LL, &n)) return false;
    const auto u = static_cast<std::uint64_t>(n);
    if (name == "reply_delay_us") {
        f->replyDelayMicros = u;
    } else if (name == "withhold_replies") {
        f->withholdNextReplies = static_cast<std::uint32_t>(u);
    } else if (name == "corrupt_replies") {
        f->corruptNextReplies = static_cast<std::uint32_t>(u);
    } else if (name == "unplug_after_requests") {
        f->unplugAfterRequests = static_cast<std::uint32_t>(u);
    } else if (name == "seed") {
        f->seed = u;
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool ParseScenario(const std::string& text, TScenario* scenario, int* errorLine, std::string* reason)
{
    std::istringstream in(text);
    std::string raw;
    int lineNumber = 0;
    bool devicesGiven = false;
    // Captures lineNumber by reference, so it reports the line being read at the time of the
    // failure, counted from 1 with blank and comment lines included.
    auto fail = [&](const std::string& why) {
        *errorLine = lineNumber;
        *reason = why;
        return false;
    };
    while (std::getline(in, raw)) {
        ++lineNumber;
        // A '#' starts a comment anywhere on the line, so no value can contain one.
        const std::size_t hash = raw.find('#');
        const std::string line = Trim(hash == std::string::npos ? raw : raw.substr(0, hash));
        if (line.empty()) continue;
        // Only the first '=' splits the line; later ones stay in the value.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) return fail("expected key = value, not '" + line + "'");
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        long long n = 0;
        if (key == "device") {
            // Only the first device line clears the list, which drops the default device; later
            // ones add to it.
            if (!devicesGiven) scenario->devices.clear();
            devicesGiven = true;
            if (scenario->devices.size() >= KORVAT_SIM_MAX_DEVICES) return fail("too many devices");
            // "Nembra, KV000001" splits into "Nembra" and "KV000001". Without a comma, substr
            // takes the whole value as the description and the serial is empty.
            const std::size_t comma = value.find(',');
            TScenarioDevice device{Trim(value.substr(0, comma)),
                                   comma == std::string::npos ? "" : Trim(value.substr(comma + 1))};
            // Leaves room for a terminating null: at most 63 characters of description and 15 of
            // serial.
            if (device.description.size() >= KORVAT_SIM_TEXT_SIZE || device.serial.size() >= 16) {
                return fail("description or serial too long");
            }
            scenario->devices.push_back(device);
        } else if (key == "baud") {
            if (!Number(value, 1, 12000000, &n)) return fail("baud '" + value + "' is not a whole number from 1 to 12000000");
            scenario->baud = static_cast<std::uint32_t>(n);
        } else if (key == "erase_service_us") {
            if (!Number(value, 0, 60000000, &n)) return fail("erase_service_us '" + value + "' is not a whole number from 0 to 60000000");
            scenario->eraseServiceMicros = static_cast<std::uint64_t>(n);
        } else if (key == "write_service_us") {
            if (!Number(value, 0, 60000000, &n)) return fail("write_service_us '" + value + "' is not a whole number from 0 to 60000000");
            scenario->writeServiceMicros = static_cast<std::uint64_t>(n);
        } else if (key == "version") {
            std::istringstream parts(value);
            std::string part;
            int i = 0;
            while (std::getline(parts, part, '.')) {
                // The test for i == 4 comes first, so a fifth part is refused before it could be
                // written past the end of version.
                if (i == 4 || !Number(Trim(part), 0, 255, &n)) return fail("version '" + value + "' is not four numbers 0-255 joined by dots");
                scenario->version[i++] = static_cast<std::uint8_t>(n);
            }
            // Catches too few parts: "1.3" leaves i at 2.
            if (i != 4) return fail("version '" + value + "' is not four numbers 0-255 joined by dots");
        } else if (key == "acknowledge_malformed") {
            if (!Number(value, 0, 1, &n)) return fail("acknowledge_malformed '" + value + "' is not 0 or 1");
            scenario->acknowledgeMalformed = n == 1;
        } else if (key == "bit_mode") {
            if (!Number(value, 0, 255, &n)) return fail("bit_mode '" + value + "' is not a number from 0 to 255");
            scenario->bitMode = static_cast<std::uint8_t>(n);
        } else if (key == "faulty_serial") {
            // Stored without comparing it to the devices, whose lines may still follow.
            scenario->faultySerial = value;
        } else if (key.rfind("device.", 0) == 0) {
            if (!DeviceFault(key.substr(7), value, &scenario->deviceFaults)) {
                return fail("unknown device fault or bad value: " + key + " = " + value);
            }
        } else if (key.rfind("fault.", 0) == 0) {
            const std::string name = key.substr(6);
            // 0 can mean "not found" because the fault numbers start at 1.
            int fault = 0;
            for (const TFaultName& f : FAULT_NAMES) {
                if (name == f.name) fault = f.fault;
            }
            if (fault == 0) return fail("unknown fault " + name);
            if (!Number(value, -1, 1000000000, &n)) return fail("fault value '" + value + "' is not a whole number from -1 to 1000000000");
            // Repeating a fault overwrites its earlier value, so the last line counts.
            scenario->faults[fault] = static_cast<std::int32_t>(n);
        } else {
            return fail("unknown key '" + key + "'");
        }
    }
    return true;
}

bool ParseScenario(const std::string& text, TScenario* scenario, std::string* error)
{
    int line = 0;
    std::string reason;
    if (ParseScenario(text, scenario, &line, &reason)) return true;
    *error = "line " + std::to_string(line) + ": " + reason;
    return false;
}

bool LoadScenarioFile(const std::string& path, TScenario* scenario, std::string* error)
{
    // Cleared so that an old error isn't reported if opening fails without setting errno; the
    // message then falls back to ENOENT.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot open: " + std::strerror(errno != 0 ? errno : ENOENT);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        *error = path + ": cannot read it";
        return false;
    }
    int line = 0;
    std::string reason;
    if (!ParseScenario(text.str(), scenario, &line, &reason)) {
        *error = path + ":" + std::to_string(line) + ": " + reason;
        return false;
    }
    return true;
}

TScenario FailedStartScenario()
{
    constexpr std::int32_t FT_OTHER_ERROR = 18;
    TScenario scenario;
    // A new TScenario already holds the default "Nembra" device, so it has to be removed.
    scenario.devices.clear();
    scenario.faults[KORVAT_SIM_COUNT_STATUS] = FT_OTHER_ERROR;
    // -1 makes every listing fail, not just the next few.
    scenario.faults[KORVAT_SIM_LISTINGS_FAIL] = -1;
    return scenario;
}

TScenario StartScenario(const char* path, std::string* error)
{
    error->clear();
    if (path == nullptr || path[0] == '\0') return {};
    TScenario scenario;
    // Whatever was parsed before the bad line is discarded with the local scenario.
    if (!LoadScenarioFile(path, &scenario, error)) return FailedStartScenario();
    return scenario;
}

}  // namespace ksim::d2xx
