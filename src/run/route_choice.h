#pragma once
// The route to the device for one upgrade run: a port named by path; the
// device's tty found through udev (`--port auto`); otherwise D2XX first, then,
// when D2XX reached no device and udev can be searched, the found tty
// (app/serial_route.h decides when). Where several targets could be meant,
// the one with the serial number asked for, or none: the user must choose.
// The choice opens the device through the core's own connection calls
// (app/usb_detection.h, app/com_selection.h) and returns what it found; it
// says nothing itself.

#include "app/programming_report.h"
#include "app/serial_route.h"
#include "app/window_operations.h"
#include "platform/serial_device_finder.h"

#include <string>
#include <vector>

struct TRouteRequest {
    std::string port;        // a port's path; empty for D2XX first
    bool findPort = false;   // the device's tty found through udev, at once
    std::string serial;      // the serial number asked for; empty for the only target
    bool usbOnly = false;    // D2XX alone (the simulated library): no serial route after it
};

// What D2XX's attempt came to, when it was made.
enum class TUsbResult {
    NOT_TRIED,
    CONNECTED,
    NOT_REACHED,     // the connection calls reached no device: `connection` says how
    LIST_FAILED,     // with a serial number: the library cannot list its devices
    NO_SUCH_SERIAL,  // with a serial number: no FTDI device has it
    NOT_TARGET,      // with a serial number: that device is not described as the target
    SEVERAL,         // no serial number, more than one target: none is held open
};

struct TUsbAttempt {
    TUsbResult result = TUsbResult::NOT_TRIED;
    TConnectionOutcome connection = TConnectionOutcome::NONE;  // NOT_REACHED's
    std::string description;               // NOT_TARGET: how that device is described
    std::vector<std::string> targetSerials;  // SEVERAL: the targets' serial numbers
};

enum class TRouteOutcome {
    CONNECTED,         // a device is open: on USB, or on `port`
    USB_FAILED,        // D2XX alone was tried and reached no device (`usb`)
    PORT_NOT_OPENED,   // `port` (given or found) did not open: `portProblem`
    SEARCH_SEVERAL,    // the tty search found several targets (`candidates`)
    SEARCH_NO_SUCH_SERIAL,  // ...none with the serial number asked for
    SEARCH_NONE,       // ...no target
    SEARCH_UNAVAILABLE,  // the ttys cannot be searched here (no udev)
};

struct TRouteChoice {
    TRouteOutcome outcome = TRouteOutcome::USB_FAILED;
    // "USB" once D2XX was tried, a port's path once one was chosen; empty
    // when the search chose none before anything was tried.
    std::string route;
    std::string port;  // the port opened or tried; empty on USB
    bool portFound = false;  // `port` came from the search, not the request
    TSerialDeviceInfo found;  // the search's choice, when portFound
    TUsbAttempt usb;
    std::vector<TSerialDeviceInfo> candidates;  // every target the search found
    TPortOpenProblem portProblem = TPortOpenProblem::NONE;  // PORT_NOT_OPENED's
    // What the serial route could not set up on the chip, one line each
    // ending in '\n' (SerialSetUpShortfall); empty on USB.
    std::string shortfall;
};

// Called as the choice goes, before what it announces is opened.
class TRouteObserver {
public:
    virtual ~TRouteObserver() = default;
    // The search chose `device`'s tty, which is opened next.
    virtual void PortFound(const TSerialDeviceInfo& device) = 0;
};

// Chooses the route for `request` and opens the device on it, making the
// window's own calls on `window` (its ComboBox1 for a port). Blocks for as
// long as the connection calls' waits. On CONNECTED the device is open and
// the link is that route's; otherwise nothing is held open.
TRouteChoice ChooseRoute(const TRouteRequest& request, TWindowState& window,
                         TRouteObserver& observer);
