/*
 * Finds the device's tty through the serial device search, holds its port open from one detection
 * tick to the next, and records why an open failed. DetectSerialDevice drives this: it either
 * checks the held tty against a fresh search or opens the first one found, then sets up the chip
 * and updates the window. What it remembers between ticks is in AppState's serial route record,
 * which the small accessors read. The choosing functions leave that record alone, so they can be
 * called without disturbing detection.
 */
#include "app/serial_route.h"

#include "app/app_state.h"
#include "app/window_operations.h"
#include "link/byte_link.h"
#include "link/com_port.h"
#include "link/ftdi.h"
#include "link/usb_connection.h"
#include "platform/last_error.h"
#include "platform/serial_port.h"

namespace {

// A reference into AppState, so assigning to it overwrites the shared record itself;
// ResetSerialDetection depends on that.
TSerialRouteState& route = AppState.serialRoute;

// An empty search result gives false, which detection takes as the held tty being gone.
bool StillPresent(const std::vector<TSerialDeviceInfo>& found, const std::string& sysPath)
{
    for (const TSerialDeviceInfo& device : found) {
        if (device.sysPath == sysPath) {
            return true;
        }
    }
    return false;
}

void ReleaseHeldPort()
{
    // A handle of 0 or less means no open port, so there is nothing to close. Handle and path are
    // cleared together: a path left behind would send the next tick into the held branch with no
    // port.
    if (ComPortHandle > 0) {
        CloseSerialPort(ComPortHandle);
    }
    ComPortHandle = 0;
    route.heldSysPath.clear();
}

}  // namespace

bool WindowUsesSerialRoute()
{
    if (!SerialDeviceSearchAvailable()) {
        return false;
    }
    // Without a loaded module there is no USB attempt to wait for, so the answer does not depend
    // on UsbDetectionDone.
    if (FtdiModule == nullptr) {
        return true;
    }
    // The libftdi1 provider whose one attempt did not open the device (no
    // permission on its USB node, the usual reason): the kernel's tty.
    return UsbDetectionDone && UsbDeviceHandle == nullptr && Ftdi != nullptr &&
           UsesLibftdiProvider(Ftdi);
}

bool UsesLibftdiProvider(const CFTDI* ftdi)
{
    // Both a null ftdi and a null name end as false; the null test must come before the
    // std::string is built, which may not be given a null pointer.
    const char* name = ftdi == nullptr ? nullptr : ftdi->ProviderName();
    return name != nullptr && std::string(name) == D2XX_PROVIDER_LIBFTDI1;
}

bool SerialRouteAfterUsb(TConnectionOutcome usbOutcome)
{
    return usbOutcome != TConnectionOutcome::CONNECTED && SerialDeviceSearchAvailable();
}

TSerialSearchOutcome ChooseTarget(const std::vector<std::string>& serialNumbers,
                                  const std::string& serialNumber, std::size_t* chosen)
{
    if (serialNumbers.empty()) {
        return TSerialSearchOutcome::NONE;
    }
    // A serial number asked for is binding even with a single target: {"A1"} and "B2" give
    // NO_SUCH_SERIAL, not the lone device. With {"A1", "B2", "B2"} and "B2" the first match wins,
    // index 1.
    if (!serialNumber.empty()) {
        for (std::size_t k = 0; k < serialNumbers.size(); ++k) {
            if (serialNumbers[k] == serialNumber) {
                *chosen = k;
                return TSerialSearchOutcome::ONE;
            }
        }
        return TSerialSearchOutcome::NO_SUCH_SERIAL;
    }
    // *chosen is written only for ONE, so here it keeps the caller's value.
    if (serialNumbers.size() > 1) {
        return TSerialSearchOutcome::SEVERAL;
    }
    *chosen = 0;
    return TSerialSearchOutcome::ONE;
}

TSerialRouteChoice ChooseSerialDevice(const std::string& serialNumber)
{
    TSerialRouteChoice choice;
    if (!FindKorvatSerialDevices(&choice.candidates)) {
        choice.outcome = TSerialSearchOutcome::UNAVAILABLE;
        return choice;
    }
    std::vector<std::string> serialNumbers;
    // Copied in the order of the candidates, so that the index ChooseTarget returns also fits
    // choice.candidates.
    for (const TSerialDeviceInfo& device : choice.candidates) {
        serialNumbers.push_back(device.serialNumber);
    }
    std::size_t chosen = 0;
    choice.outcome = ChooseTarget(serialNumbers, serialNumber, &chosen);
    // For the other outcomes the index is still 0 and the candidates may be empty, so it must not
    // be used.
    if (choice.outcome == TSerialSearchOutcome::ONE) {
        choice.chosen = choice.candidates[chosen];
    }
    return choice;
}

TPortOpenProblem PortOpenProblemOf(TSerialOpenError error)
{
    switch (error) {
    case TSerialOpenError::BAD_NAME:
        return TPortOpenProblem::NOT_A_PORT_NAME;
    case TSerialOpenError::NOT_FOUND:
        return TPortOpenProblem::MISSING;
    case TSerialOpenError::NO_PERMISSION:
        return TPortOpenProblem::NO_PERMISSION;
    case TSerialOpenError::IN_USE:
        return TPortOpenProblem::BUSY;
    // These leave the switch for the shared result below. There is no default label, which lets a
    // compiler warn when a new enumerator is not handled.
    case TSerialOpenError::NONE:  // it opened, but its settings were refused
    case TSerialOpenError::NOT_A_TERMINAL:
    case TSerialOpenError::OTHER:
        break;
    }
    return TPortOpenProblem::NOT_A_SERIAL_PORT;
}

TPortOpenProblem LastPortOpenProblem()
{
    return route.lastPortOpenProblem;
}

void RecordPortOpenProblem(TPortOpenProblem problem)
{
    route.lastPortOpenProblem = problem;
}

void DetectSerialDevice()
{
    std::vector<TSerialDeviceInfo> found;
    if (!FindKorvatSerialDevices(&found)) {
        return;  // cannot look: nothing to show or change
    }
    // While a port is held, this branch ends the tick either way. If the held tty is gone but
    // another target is present, that one is opened on the next tick.
    if (!route.heldSysPath.empty()) {
        if (StillPresent(found, route.heldSysPath)) {
            return;
        }
        // Unplugged: the port's line is gone; a new one comes with a new tty.
        ReleaseHeldPort();
        WindowOps->SetLabel3Text("");
        WindowOps->ShowButton2(false);
        RecordConnectionOutcome(TConnectionOutcome::NO_TARGET_DEVICE);
        return;
    }
    if (found.empty()) {
        RecordConnectionOutcome(TConnectionOutcome::NO_TARGET_DEVICE);
        return;
    }
    // The empty case has returned above, so front() is valid.
    const TSerialDeviceInfo& device = found.front();
    // Set before the open, so the COM path stays selected even when the open fails.
    UseUsbLink = 0;
    ClearLastSystemError();
    if (!OpenSelectedComPort(device.deviceNode)) {
        // Taken straight after the failed open, before the window calls below can disturb the
        // error it is read from.
        const TPortOpenProblem problem = PortOpenProblemOf(LastSerialOpenError());
        ComPortHandle = 0;
        WindowOps->SetLabel1Text("Wrong COM Settings");
        WindowOps->ShowLabel1(true);
        WindowOps->ShowLabel2(true);
        WindowOps->ShowButton2(false);
        RecordPortOpenProblem(problem);
        RecordConnectionOutcome(TConnectionOutcome::OPEN_FAILED);
        // The key joins node and reason, such as "/dev/ttyUSB0:3" for NO_PERMISSION. The retry on
        // each tick yields the same key and stays quiet; a change to BUSY (4) or to another node
        // makes a new notice.
        const std::string failure = device.deviceNode + ":" + std::to_string(static_cast<int>(problem));
        if (failure != route.toldFailure) {
            route.toldFailure = failure;
            route.pendingNotice = device.deviceNode + " cannot be opened.\n" + PortOpenAdvice(problem) + "\n";
        }
        return;
    }
    ApplyComDefinition();
    // Needs the open port in ComPortHandle, so it can only follow a successful open. Its result
    // does not affect the connection, which is reported as made even if the chip refused a
    // setting.
    SetUpChipOnSerialRoute(device.deviceNode);
    route.heldSysPath = device.sysPath;
    // Still the result of the previous open here, so this test must stay ahead of the
    // RecordPortOpenProblem(NONE) below.
    if (route.lastPortOpenProblem != TPortOpenProblem::NONE) {
        // Only the failure this detection showed is taken back; a result
        // line of an earlier upgrade stays.
        WindowOps->ShowLabel1(false);
        WindowOps->ShowLabel2(false);
    }
    WindowOps->SetLabel3Text("USB Connected");
    WindowOps->ShowButton2(true);
    RecordPortOpenProblem(TPortOpenProblem::NONE);
    RecordConnectionOutcome(TConnectionOutcome::CONNECTED);
    // Forgetting the failure lets the same one be told again if it returns after this success. A
    // notice nobody has fetched yet is dropped, since it no longer holds.
    route.toldFailure.clear();
    route.pendingNotice.clear();
}

bool TakeSerialRouteNotice(std::string* text)
{
    // *text is left untouched when there is no notice; otherwise fetching it empties the store, so
    // a second call returns false.
    if (route.pendingNotice.empty()) {
        return false;
    }
    *text = route.pendingNotice;
    route.pendingNotice.clear();
    return true;
}

const std::string& HeldSerialDevice()
{
    // A reference to the live record: its text changes when detection opens or releases a port, so
    // copy it to compare across ticks.
    return route.heldSysPath;
}

void SetUpChipOnSerialRoute(const std::string& node)
{
    // Cleared before the early return, so that a port without a chip does not show the result of
    // the port before it.
    route.lastSetUp = TSerialRouteSetUp{};
    // The set-up finds the chip by the node's name in sysfs, so the node
    // (not the descriptor) says whether a chip can be behind it.
    if (ComPortHandle <= 0 || SerialNodeIsPseudoTerminal(node)) {
        return;
    }
    route.lastSetUp.tried = true;
    route.lastSetUp.chip = ApplySerialChipSetUp(ComPortHandle, node, LATENCY_MS, BIT_MODE_SET, BIT_MODE_KEPT);
}

const TSerialRouteSetUp& LastSerialChipSetUp()
{
    return route.lastSetUp;
}

std::string SerialSetUpShortfall()
{
    std::string text;
    // With nothing tried, the chip fields hold no result and are not read.
    if (!route.lastSetUp.tried) {
        return text;
    }
    // The two settings are judged separately, so the text can hold neither line, one or both.
    if (!route.lastSetUp.chip.latencyApplied) {
        text += "the latency timer stays at the driver's setting (16 ms by default): " +
                route.lastSetUp.chip.latencyProblem + "\n";
    }
    if (!route.lastSetUp.chip.cbusApplied) {
        text += "the CBUS pins are not set: " + route.lastSetUp.chip.cbusProblem + "\n";
    }
    return text;
}

void ResetSerialDetection()
{
    // Also clears the last open problem, the told failure and the chip set-up result.
    // ComPortHandle is not touched, so a port still open must be closed elsewhere.
    route = TSerialRouteState{};
}
