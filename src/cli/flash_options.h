#pragma once
// korvat-flash's command line, parsed with CLI11:
//
//   korvat-flash [--hex FILE]... [--lenient-hex] [--port PATH|auto | --simulate] [--serial NUMBER]
//                [--fast] [--trace FILE] [--capture FILE [--capture-mask-serial]]
//                [--json] [--allow-stand-in] [--signature FILE]... [--trusted-key KEY]...
//                [-v | -q]
//                                                     the upgrade
//   korvat-flash list [--simulate]                      FTDI devices and serial ports
//   korvat-flash info [--hex FILE]... [--lenient-hex]   the image as the passes see it
//   korvat-flash --all [--port PATH]... [--slots FILE] [--log PATH] [--silence-limit SECONDS] ...
//                                                     every attached device at once
//   korvat-flash station [--port PATH]... [--settle SECONDS] ...
//                                                     each device as it is plugged in
//   korvat-flash doctor [--json] [--udev-rules DIR]... [--proc DIR]
//                                                     what stands between this system and an upgrade
//   korvat-flash log [--serial NUMBER] [--since DATE] [--until DATE] [--format csv|jsonl]
//                                                     the station log
//
// Exit statuses are the FLASH_EXIT_* codes; every front-end failure that is
// the user's input (unknown option, a file that does not load, options that
// do not go together) is FLASH_EXIT_USAGE.

#include <iosfwd>
#include <string>
#include <vector>

inline constexpr int FLASH_EXIT_OK = 0;
inline constexpr int FLASH_EXIT_PROGRAMMING_ERROR = 1;
inline constexpr int FLASH_EXIT_USAGE = 2;
inline constexpr int FLASH_EXIT_NO_DEVICE = 3;
// --all and station: the devices' outcomes are as reported, but the station
// log could not record every one of them.
inline constexpr int FLASH_EXIT_LOG_INCOMPLETE = 4;

// --port auto: the device's tty found through udev (app/serial_route.h).
inline constexpr const char* FLASH_PORT_AUTO = "auto";

enum class TFlashCommand { UPGRADE, LIST, INFO, STATION, LOG, DOCTOR, DASHBOARD, CENTRAL_INIT };

struct TFlashOptions {
    TFlashCommand command = TFlashCommand::UPGRADE;
    std::vector<std::string> hexFiles;
    bool lenientHex = false;  // read --hex files as the window does, findings as warnings
    std::string port;        // empty: D2XX, else the found tty; "auto": the found tty
    std::string serial;      // empty: open the device by its description
    std::string traceFile;   // empty: no trace
    std::string captureFile;  // empty: no capture (app/session_capture.h)
    bool captureMaskSerial = false;  // the capture's header masks the chip's serial number
    bool force = false;  // --capture may replace a file that exists
    bool simulate = false;
    bool fast = false;
    bool verbose = false;
    bool quiet = false;
    bool json = false;       // one JSON object on stdout instead of the result line
    bool allowStandIn = false;  // write the stand-in firmware to a device not the simulated one
    std::string expectSha256;  // non-empty: refuse (exit 2) an image with another digest
    // With trusted keys: write an image older than the newest release the
    // records show for the device (the record says so).
    bool allowDowngrade = false;
    // Signed images (image/signed_image.h): each --hex file's signature, in
    // their order (empty: each FILE.minisig), and the keys given beside the
    // built-in ones, as given (a key's text or a file holding one).
    std::vector<std::string> signatureFiles;
    std::vector<std::string> trustedKeys;

    // Many devices (cli/station.h).
    bool all = false;                // --all: every attached target, then exit
    std::vector<std::string> ports;  // every --port, in order (port holds a lone one)
    std::string slotsFile;           // places -> operators' labels
    std::string logPath;             // the station log; empty: the user's state folder
    bool logAllowNetwork = false;    // keep the station log on a network filesystem all the same
    double settleSeconds = 2.0;      // station: how long a device must be present first
    std::string http;                // --all, station, dashboard: serve the page at [ADDR:]PORT
    // --all, station, log, dashboard: the central record's libpq connection
    // string or URI (--all, station and dashboard also read KORVAT_CENTRAL);
    // central init: the owner's (its CONNINFO); empty: none.
    std::string central;
    std::string stationName;         // --all, station: this station's name there; empty: the host's
    double silenceLimitSeconds = 60.0;  // a worker quiet this long is stopped, its device hung
    bool workerEvents = false;       // a station worker: progress as JSON Lines on stdout

    // korvat-flash log.
    std::string since;               // "YYYY-MM-DD" or a full UTC time; empty: no bound
    std::string until;
    std::string logFormat = "table";  // "table", "csv" or "jsonl"
    int logLimit = 20;                // table: the latest N rows (0: all)
    std::string stationFilter;        // --central: only this station's attempts; empty: all
    std::string hostFilter;           // --central: only this host's attempts; empty: all

    // korvat-flash doctor (app/doctor_facts.h's settings; empty: the system's).
    std::vector<std::string> udevRuleFolders;
    std::string procRoot;
};

// Parses argv into *options. Returns -1 when the command should run, or the
// exit status to end with at once: FLASH_EXIT_OK after --help or --version
// (printed on `out`), FLASH_EXIT_USAGE after an error (printed on `err`).
int ParseFlashOptions(int argc, const char* const* argv, TFlashOptions* options,
                      std::ostream& out, std::ostream& err);

// "korvat-flash 1.3.0 (Korvat Firmware 1V03)".
std::string FlashVersionText();
