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
// - image_release, image_key_id: the release written and the id of the key
//   that vouched for it, after the others, only for a signed image.

#include "platform/json_text.h"
#include "station/worker_protocol.h"

#include <string>

// The report is the workers' (station/worker_protocol.h): a station reads
// what a single upgrade writes.
using TFlashReport = TWorkerReport;

// The report as one line of JSON (with its line end), its result code's
// protocol name filled in from the code. Strings are escaped as JsonString
// says (platform/json_text.h), so every output parses.
std::string FormatJsonReport(const TFlashReport& report);
