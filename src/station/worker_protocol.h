#pragma once
// What a station's worker tells its station, written and read only here.
//
// A worker (korvat-flash run again with --worker-events, --json and -q for
// one device) writes JSON Lines on its standard output while it runs:
//   {"event": "phase", "phase": "program write"}
//   {"event": "progress", "steps": 12, "total": 140, "left_s": 21.5, "address": 512}
// ("address", the request last sent, only where there is one; "left_s" -1.0
// while unknown), then its report, the single upgrade's --json object, as
// the last line:
//   {"result": "success", "exit_code": 0, "step": null, "address": null,
//    "result_code": null, "result_code_name": null, "attempts": 1,
//    "device_serial": "KV000001", "port": "USB", "image_sha256": "9c1f...",
//    "duration_s": 25.574000, "bytes_sent": 15061, "bytes_received": 5526}
// A signed image's report (a key id) ends with "image_release" and
// "image_key_id"; an unsigned one's has neither.
// Field names, order and number forms are what scripts read: never change
// them.

#include "image/image_release.h"
#include "station/outcome.h"

#include <cstdint>
#include <optional>
#include <string>

// The report of one upgrade: the worker's last line, and the single
// upgrade's --json object.
struct TWorkerReport {
    TOutcome result = TOutcome::UNKNOWN;
    int exitCode = 0;                           // the process's exit status
    std::optional<std::string> step;            // where a programming error happened
    std::optional<std::uint32_t> address;       // that request's address
    std::optional<int> resultCode;              // the failing command's result
    std::optional<std::string> resultCodeName;  // its protocol name
    int attempts = 0;                           // requests the last transaction sent
    std::optional<std::string> deviceSerial;
    std::string port;
    std::optional<std::string> imageSha256;
    std::uint64_t durationMicros = 0;
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
    TImageRelease imageRelease;  // what was written, and the key that vouched for it
};

struct TProgressEvent {
    int steps = 0;
    int total = 0;
    double leftSeconds = -1.0;             // < 0: unknown
    std::optional<std::uint32_t> address;  // the request last sent
};

// One line each, with its line end.
std::string FormatPhaseEvent(const std::string& phase);
std::string FormatProgressEvent(const TProgressEvent& progress);
std::string FormatWorkerReport(const TWorkerReport& report);

// One line a worker sent, read. A line that is not a JSON object, or an
// object that is neither an event nor a report, is OTHER (ignored: a
// worker's stray output never ends its device).
struct TWorkerLine {
    enum class TKind { OTHER, PHASE, PROGRESS, REPORT } kind = TKind::OTHER;
    std::string phase;        // PHASE
    TProgressEvent progress;  // PROGRESS
    TWorkerReport report;     // REPORT (an unknown result word reads as UNKNOWN)
};
TWorkerLine ParseWorkerLine(const std::string& line);
