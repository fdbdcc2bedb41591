#pragma once
// One upgrade, from the chosen target to its outcome: the route chosen and
// the device opened (run/route_choice.h), the stand-in firmware's consent,
// the link chain (run/run_links.h), the trace's header and last line, the
// headless upgrade (app/upgrade_runner.h) and the port closed. The image is
// the table's as the front end loaded it. It says nothing: the observer
// hears of each step and the result says how it ended, for the front end to
// put in its own words and exit status.

#include "app/programming_report.h"
#include "app/window_operations.h"
#include "image/image_release.h"
#include "run/route_choice.h"
#include "run/run_observer.h"
#include "run/stop_token.h"
#include "run/trace_link.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

struct TRunRequest {
    TRouteRequest route;
    // The window the core drives, installed by the front end (WindowOps):
    // the route's COM selection is made on it, its Label1 is the result.
    TWindowState* window = nullptr;
    std::ostream* trace = nullptr;  // where the trace goes; null for none
    // The trace header's program and image; the run adds the port, the line
    // and the start.
    TTraceHeader traceHeader;
    // Where the device is looked for, as the trace names it until a port is
    // taken: "USB", "USB (simulated device)", the port asked for.
    std::string place;
    bool fast = false;             // the fast link is on (named in the trace's header)
    bool allowStandIn = false;     // write the stand-in firmware to a device not the simulated one
    bool wantDeviceSerial = false;  // ask the system for the device's serial number
    TImageRelease imageRelease;     // the image's release and key, as its check found them
    // Asked with the device's serial number once it is connected, before
    // anything is sent (the serial is read for it): a non-empty answer
    // refuses the device (DEVICE_REFUSED), the answer its reason. Empty: no
    // device is refused; nor is one whose serial number cannot be read.
    std::function<std::string(const std::string& serial)> refuseDevice;
    // The stop's reason in the front end's words, for the trace's last line
    // "stopped by <name>" (a signal's, on Linux); the number without one.
    std::function<std::string(int reason)> stopName;
};

enum class TRunOutcome {
    SUCCEEDED,
    NO_ROUTE,                // no device could be opened (`route` says why)
    STOPPED_BEFORE_SENDING,  // the stop came while connecting: nothing was sent
    STAND_IN_REFUSED,        // the stand-in firmware, a real device, no consent
    TRACE_UNWRITABLE,        // the trace's header could not be written: nothing was sent
    DEVICE_REFUSED,          // refuseDevice refused it (`refusal`): nothing was sent
    STOPPED,                 // the stop ended the sequence (`stoppedStage`)
    FAILED,                  // the sequence failed (`failure`)
};

// The run's report: how it ended, what it left on the device (the failure
// record's step and address), and the link's figures.
struct TRunResult {
    TRunOutcome outcome = TRunOutcome::NO_ROUTE;
    TRouteChoice route;
    std::string port;  // the port the run took; empty on USB or with none
    std::optional<std::string> deviceSerial;  // when asked for and known
    std::string refusal;  // DEVICE_REFUSED's reason
    bool sequenceSucceeded = false;  // the sequence reached its end ("Programming Succesfull")
    int stopReason = 0;  // the stop's reason, when it was requested as the run ended
    TProgrammingStage stoppedStage = TProgrammingStage::ENTER_BOOTLOADER;  // STOPPED's
    int enterTextsSent = 0;  // before the stop
    TProgrammingFailure failure;  // the sequence's record (STOPPED, FAILED)
    TLinkCounts counts;
    int attempts = 0;  // of the last request (TTraceLink::LastFrameRepeats)
    std::string resultText;  // Label1 as the run left it, trailing blanks removed
    std::uint64_t elapsedMicros = 0;  // the sequence's time on the clock
};

// Runs the upgrade `request` asks for, telling `observer`, until it ends or
// `stop` is requested (at the next request or pause: the sequence fails
// through its normal path). Blocks for the whole run on the clock seam.
// Leaves the port closed and the trace written to its last line.
TRunResult UpgradeDevice(const TRunRequest& request, TRunObserver& observer,
                         const TStopToken& stop);

// Whether the run failed at the version check, its texts and request sent
// without a link failure, with not one byte received: nothing behind the
// port answered.
bool DeviceNeverAnswered(const TRunResult& result);

// Whether the run failed before its first erase was sent, so that nothing
// on the device was erased or written.
bool FailedBeforeTheFirstErase(const TRunResult& result);
