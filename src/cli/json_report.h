#pragma once
// korvat-flash --json: one JSON object on standard output when an upgrade
// ends, whatever the ending, for scripts and production lines:
//
//   {"result": "success", "exit_code": 0, "step": null, "address": null,
//    "result_code": null, "result_code_name": null, "attempts": 1,
//    "device_serial": "KV000001", "port": "USB", "image_sha256": "9c1f...",
//    "duration_s": 25.574, "bytes_sent": 15061, "bytes_received": 5526}
//
// - result: "success", "programming error", "no device", "bad input" or
//   "interrupted" (a signal ended the run);
//   exit_code is the process's exit status (FLASH_EXIT_*).
// - step: where a programming error happened ("version", "erase",
//   "program write", "EEPROM write", "nothing to write"; "enter bootloader"
//   for a run a signal stopped before its first request), else null;
//   address: that request's address as a number, null where none applies.
// - result_code: the failing command's result (for "version" a byte count
//   when the reply had the wrong length), with its protocol name, or null.
// - attempts: the requests the last transaction sent (0 before any).
// - image_sha256: ImageDigest's (src/image/image_digest.h): the embedded
//   file's without --hex files, the image table's with them.
// - device_serial, image_sha256: null when not known (no device reached, the
//   image not loaded); duration_s is the command's time on the clock seam.

#include "platform/json_text.h"  // JsonString, for the writers that include this file

#include <cstdint>
#include <optional>
#include <string>

struct TFlashReport {
    std::string result;
    int exitCode = 0;
    std::optional<std::string> step;
    std::optional<std::uint32_t> address;
    std::optional<int> resultCode;
    int attempts = 0;
    std::optional<std::string> deviceSerial;
    std::string port;
    std::optional<std::string> imageSha256;
    std::uint64_t durationMicros = 0;
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
};

// The report as one line of JSON (with its line end), in the order above,
// written by FormatJson (platform/json_text.h): strings escaped as JSON
// requires; text that is UTF-8 stays as it is; a byte that is not part of
// well-formed UTF-8 (a path or serial number in Latin-1, say) is written as
// the \u escape of its Latin-1 reading (0xE9 as \u00E9), so every output
// parses. duration_s has six decimals.
std::string FormatJsonReport(const TFlashReport& report);
