#pragma once
// The capture format: a session between the program and its device link,
// recorded as it happened, in line-based text that people can read and the
// replay providers serve back (docs/capture-format.md describes it).
//
//   korvat-capture 1
//   program korvat-flash 1.3.0 (Korvat Firmware 1V03)
//   arguments --fast -q
//   route usb
//   image-sha256 9f86d0...
//   chip-description Nembra
//   chip-serial KV000001
//   started 2026-12-19T14:30:00Z
//   events
//   0.000012 FT_ListDevices flags=2147483648 -> 0 count=1
//   0.153114 FT_Write data=0F0F0002FE04 -> 0 written=6
//   ...
//   end Programming Succesfull
//
// An event line is its time in seconds since the capture began (six
// decimals), the call's name, its inputs as key=value words, "->", its
// status (a decimal number), and its outputs as key=value words. A value is
// bytes in hex without spaces (data=0F0F), a decimal number, or text with
// every byte outside '!'..'~' and '%' written %XX. Header values may carry trailing
// spaces: the writer reserves room for the values it learns late and fills
// it in place.
//
// Nothing here reads a clock or touches a device: the writer takes each
// event's time from its caller.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The version this program writes, and every version it reads: a reader
// that meets another version refuses the file, naming both.
inline constexpr int CAPTURE_FORMAT_VERSION = 1;
inline constexpr int CAPTURE_READABLE_VERSIONS[] = {1};
inline constexpr const char* CAPTURE_MAGIC = "korvat-capture";
// What a masked serial number is written as.
inline constexpr const char* CAPTURE_MASKED_SERIAL = "(masked)";
// Room reserved for the values learnt after the header was written.
inline constexpr std::size_t CAPTURE_ROUTE_WIDTH = 7;         // "unknown"
inline constexpr std::size_t CAPTURE_DESCRIPTION_WIDTH = 64;  // D2XX's description buffer
inline constexpr std::size_t CAPTURE_SERIAL_WIDTH = 16;       // D2XX's serial buffer

struct TCaptureHeader {
    int version = CAPTURE_FORMAT_VERSION;
    std::string program;
    // The command line that shaped the session (each word %XX-encoded, so a
    // word holds no space), without the capture's own options: a replay
    // runs the same options to make the same calls.
    std::vector<std::string> arguments;
    std::string route = "unknown";  // "usb", "serial" or "unknown"
    std::string imageSha256;
    std::string chipDescription;    // empty: not known
    std::string chipSerial;         // empty: not known; CAPTURE_MASKED_SERIAL
    std::string started;            // ISO 8601 UTC
};

struct TCaptureEvent {
    int line = 0;                   // where it stands in the file (from 1)
    std::uint64_t micros = 0;       // since the capture began
    std::string name;               // "FT_Write", "write", ...
    std::vector<std::pair<std::string, std::string>> inputs;
    long long status = 0;
    std::vector<std::pair<std::string, std::string>> outputs;

    // The value of `key` among the inputs or outputs; nullptr when absent.
    const std::string* Input(const std::string& key) const;
    const std::string* Output(const std::string& key) const;
};

struct TCapture {
    TCaptureHeader header;
    std::vector<TCaptureEvent> events;
    std::string endText;            // the "end" line's text
};

// Encodings of values.
std::string CaptureHex(const std::uint8_t* data, std::size_t count);
std::string CaptureHex(const std::vector<std::uint8_t>& bytes);
// False when `text` is not an even run of hex digits.
bool ParseCaptureHex(const std::string& text, std::vector<std::uint8_t>* bytes);
std::string CaptureText(const std::string& text);
// False on a bad %XX.
bool ParseCaptureText(const std::string& text, std::string* decoded);

// The header lines, up to and including "events", each ending in '\n'.
// The late values are padded to their reserved widths.
std::string FormatCaptureHeader(const TCaptureHeader& header);
// One event line with its '\n'. Keys are words without '=' or spaces;
// values are already encoded.
std::string FormatCaptureEvent(const TCaptureEvent& event);

// Reads a whole capture. Returns false with *error naming the line and what
// was wrong: "line 9: no '->' between the call and its status", "line 1:
// capture format 2; this program reads 1", "line 412: cut short (the
// file ends inside a line)", "line 412: the capture has no 'end' line: the
// session was cut short".
bool ParseCapture(const std::string& text, TCapture* capture, std::string* error);
// The largest capture read, and its longest line (its line end not
// counted). A clean upgrade's capture is about 1 MB with lines of some 120
// bytes; a write or a read of a whole frame is a line of a few kB. A file
// past either is no capture of this program's and is not read to its end:
// /dev/zero never ends.
inline constexpr std::size_t CAPTURE_FILE_MAX_BYTES = 64u * 1024u * 1024u;
inline constexpr std::size_t CAPTURE_LINE_MAX_BYTES = 1024u * 1024u;

struct TCaptureLimits {
    std::size_t fileBytes = CAPTURE_FILE_MAX_BYTES;
    std::size_t lineBytes = CAPTURE_LINE_MAX_BYTES;
};

// The same for the file at `path`; *error begins with the path. The file is
// read a chunk at a time and refused at the first byte past `limits`:
// "line 3: longer than 1048576 bytes: not a capture", "larger than 67108864
// bytes: not a capture".
bool ReadCaptureFile(const std::string& path, TCapture* capture, std::string* error,
                     const TCaptureLimits& limits = {});
