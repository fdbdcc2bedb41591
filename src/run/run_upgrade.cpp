#include "run/run_upgrade.h"

#include "app/connected_device.h"
#include "app/process_state.h"
#include "app/stand_in_guard.h"
#include "app/upgrade_runner.h"
#include "link/com_port.h"
#include "platform/host_info.h"
#include "protocol/frame.h"
#include "run/run_links.h"
#include "run/upgrade_steps.h"

namespace {

// The serial number the report and the trace name: on USB the D2XX
// library's, on a serial port udev's, where it knows the port.
std::string ConnectedDeviceSerial(const std::string& port, const std::string& asked)
{
    if (port.empty()) {
        return UsbDeviceSerial(asked);
    }
    TSerialDeviceInfo details;
    return SerialPortDetails(port, &details) ? details.serialNumber : "";
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// Opens the route, and stops there when the stop came or the stand-in
// firmware lacks consent; then lets the front end name the device, and
// refuse it. Returns
// false, the port closed, with the result's outcome set.
bool Connect(const TRunRequest& request, TRunObserver& observer, const TStopToken& stop,
             TRunResult* result)
{
    result->route = ChooseRoute(request.route, *request.window, observer);
    observer.RouteChosen(result->route);
    if (result->route.outcome != TRouteOutcome::CONNECTED) {
        ResetLinkState();
        result->outcome = TRunOutcome::NO_ROUTE;
        result->stopReason = stop.Reason();
        return false;
    }
    // From here on the port is the one the route took (a found one, or the
    // serial route after D2XX found nothing); empty for USB.
    result->port = result->route.route == "USB" ? "" : result->route.route;
    if (stop.Requested()) {
        ResetLinkState();
        result->outcome = TRunOutcome::STOPPED_BEFORE_SENDING;
        result->stopReason = stop.Reason();
        return false;
    }
    // Connecting has sent only what detection and port setup send; the
    // enter-bootloader text is the first thing that could change the device.
    if (!request.allowStandIn && StandInNeedsConsent()) {
        ResetLinkState();
        result->outcome = TRunOutcome::STAND_IN_REFUSED;
        return false;
    }
    observer.Connected(result->port);
    if (request.wantDeviceSerial || request.refuseDevice) {
        if (std::string serial = ConnectedDeviceSerial(result->port, request.route.serial);
            !serial.empty()) {
            result->deviceSerial = std::move(serial);
        }
    }
    if (request.refuseDevice && result->deviceSerial) {
        result->refusal = request.refuseDevice(*result->deviceSerial);
        if (!result->refusal.empty()) {
            ResetLinkState();
            result->outcome = TRunOutcome::DEVICE_REFUSED;
            return false;
        }
    }
    return true;
}

// Writes the trace's header. A trace that cannot be written (a full disk,
// /dev/full) is found here, before the enter-bootloader text: the user asked
// for a record of the run, and nothing has been written to the device yet.
bool StartTrace(const TRunRequest& request, const TRunResult& result, TTraceLink& trace)
{
    TTraceHeader header = request.traceHeader;
    header.port = result.port.empty() ? request.place : result.port;
    if (result.deviceSerial) {
        header.port += ", serial number " + *result.deviceSerial;
    }
    // Both routes set the same line: the COM definition, and the same rate
    // and format on the FTDI chip.
    header.line = std::string(COM_DEFINITION) + (request.fast ? ", fast link" : ", original timing");
    header.started = UtcNow();
    trace.WriteTraceHeader(header);
    return request.trace == nullptr || request.trace->flush();
}

}  // namespace

TRunResult UpgradeDevice(const TRunRequest& request, TRunObserver& observer,
                         const TStopToken& stop)
{
    TRunResult result;
    if (!Connect(request, observer, stop, &result)) {
        return result;
    }
    TScopedHooks hooks;
    TRunLinks links(request.trace, !result.port.empty(), stop, observer, hooks);
    if (!StartTrace(request, result, links.trace)) {
        ResetLinkState();
        result.outcome = TRunOutcome::TRACE_UNWRITABLE;
        return result;
    }
    observer.Starting(result.port);
    const TUpgradeResult upgrade = RunUpgrade();
    // The last request (the final command, or what a stop cut short) goes
    // out before the port closes, as it did byte by byte.
    links.batch.FlushWrites();
    observer.Ended();

    result.sequenceSucceeded = upgrade.succeeded;
    result.resultText = Trimmed(request.window->label1Text);
    result.elapsedMicros = upgrade.elapsedMicros;
    result.failure = upgrade.failure;
    result.stoppedStage = links.link.StoppedStage();
    result.enterTextsSent = links.link.EnterTextsSent();
    if (links.link.Refused()) {
        result.outcome = TRunOutcome::STOPPED;
        result.stopReason = stop.Reason();
        const std::string name =
            request.stopName ? request.stopName(result.stopReason) : std::to_string(result.stopReason);
        links.trace.FinishTrace('!', "stopped by " + name);
    } else if (upgrade.succeeded) {
        result.outcome = TRunOutcome::SUCCEEDED;
        links.trace.FinishTrace('=', result.resultText);
    } else {
        result.outcome = TRunOutcome::FAILED;
        links.trace.FinishTrace('!', FailureTraceText(result.failure));
    }
    result.counts = links.trace.Counts();
    result.attempts = links.trace.LastFrameRepeats();
    ResetLinkState();
    return result;
}

bool DeviceNeverAnswered(const TRunResult& result)
{
    const TProgrammingFailure& failure = result.failure;
    return failure.step == TFailureStep::VERSION && failure.code < 0 && failure.code != ERR_LINK &&
           result.counts.bytesSent > 0 && result.counts.bytesReceived == 0;
}

bool FailedBeforeTheFirstErase(const TRunResult& result)
{
    return result.failure.step == TFailureStep::VERSION || result.failure.step == TFailureStep::NONE;
}
