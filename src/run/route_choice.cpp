#include "run/route_choice.h"

#include "app/com_selection.h"
#include "app/device_details.h"
#include "app/process_state.h"
#include "app/usb_detection.h"

#include <optional>

namespace {

// Opening by serial number skips the description test of the connection,
// so it is made here: the device with that serial must be the target.
TUsbResult CheckSerialNumberIsTarget(const std::string& serial, TUsbAttempt* attempt)
{
    std::optional<std::string> description;  // that of the device with the serial number
    DWORD count = 0;
    const int status = WalkDeviceList(&count, [&](DWORD, const TDeviceDetails* details) {
        if (details == nullptr || details->serialNumber != serial) {
            return true;
        }
        description = details->description;
        return false;
    });
    if (status != 0) {
        return TUsbResult::LIST_FAILED;
    }
    if (!description) {
        return TUsbResult::NO_SUCH_SERIAL;
    }
    if (!IsTargetDescription(*description)) {
        attempt->description = *description;
        return TUsbResult::NOT_TARGET;
    }
    return TUsbResult::CONNECTED;
}

// Opened by its description, the device is the first target the library
// lists; with more than one the user must choose, by the rule the serial
// route follows too. Checked after the open, whose detection tick must see
// the library as the window's first tick does; nothing has been sent yet.
bool OnlyTargetOnUsb(TUsbAttempt* attempt)
{
    std::vector<std::string> serialNumbers;
    DWORD count = 0;
    const int status = WalkDeviceList(&count, [&serialNumbers](DWORD, const TDeviceDetails* details) {
        if (details != nullptr && IsTargetDescription(details->description)) {
            serialNumbers.push_back(details->serialNumber);
        }
        return true;
    });
    if (status != 0) {
        return true;  // the open found one; the list adds nothing to go by
    }
    std::size_t chosen = 0;
    if (ChooseTarget(serialNumbers, "", &chosen) != TSerialSearchOutcome::SEVERAL) {
        return true;
    }
    ResetLinkState();
    attempt->targetSerials = serialNumbers;
    return false;
}

// D2XX: the window's first detection tick, or, with a serial number, the
// device with that serial number, which must be described as the target.
TUsbAttempt ConnectOverUsb(const std::string& serial)
{
    TUsbAttempt attempt;
    LoadUsbLibrary();
    if (serial.empty()) {
        DetectUsbDevice();  // the detection timer's tick, as the window's first one
    } else {
        // Building the device-information list ends the library's "no list
        // yet" answer that the detection tick waits for, so the connection
        // is made directly, once.
        attempt.result = CheckSerialNumberIsTarget(serial, &attempt);
        if (attempt.result != TUsbResult::CONNECTED) {
            return attempt;
        }
        ConnectUsbDeviceBySerialNumber(serial);
    }
    if (!UsbDeviceConnected()) {
        attempt.result = TUsbResult::NOT_REACHED;
        attempt.connection = LastConnectionOutcome();
    } else if (serial.empty() && !OnlyTargetOnUsb(&attempt)) {
        attempt.result = TUsbResult::SEVERAL;
    } else {
        attempt.result = TUsbResult::CONNECTED;
    }
    return attempt;
}

// The COM selection of `port`, as the window's would be (on `window`'s
// ComboBox1), made the device link.
void ConnectOverPort(const std::string& port, TWindowState& window, TRouteChoice* choice)
{
    choice->port = port;
    UseComLink();
    window.comboItems = {port};
    window.comboIndex = 0;
    SelectComPort();
    if (LastConnectionOutcome() != TConnectionOutcome::CONNECTED) {
        // The reason comes from the failed open itself: a check of the path's
        // mode says nothing for root, and nothing of a port another program
        // holds.
        choice->outcome = TRouteOutcome::PORT_NOT_OPENED;
        choice->portProblem = LastPortOpenProblem();
        return;
    }
    // The USB route sets the chip up fully; here only what the kernel's
    // driver lets us.
    SetUpChipOnSerialRoute(port);
    choice->shortfall = SerialSetUpShortfall();
    choice->outcome = TRouteOutcome::CONNECTED;
}

// The serial route: the search, the choice, the port opened as a given one.
void ConnectOverFoundPort(const TRouteRequest& request, TWindowState& window,
                          TRouteObserver& observer, TRouteChoice* choice)
{
    const TSerialRouteChoice search = ChooseSerialDevice(request.serial);
    choice->candidates = search.candidates;
    switch (search.outcome) {
    case TSerialSearchOutcome::ONE:
        choice->portFound = true;
        choice->found = search.chosen;
        choice->route = search.chosen.deviceNode;
        observer.PortFound(search.chosen);
        ConnectOverPort(search.chosen.deviceNode, window, choice);
        return;
    case TSerialSearchOutcome::SEVERAL: choice->outcome = TRouteOutcome::SEARCH_SEVERAL; return;
    case TSerialSearchOutcome::NO_SUCH_SERIAL:
        choice->outcome = TRouteOutcome::SEARCH_NO_SUCH_SERIAL;
        return;
    case TSerialSearchOutcome::NONE: choice->outcome = TRouteOutcome::SEARCH_NONE; return;
    case TSerialSearchOutcome::UNAVAILABLE: break;
    }
    choice->outcome = TRouteOutcome::SEARCH_UNAVAILABLE;
}

}  // namespace

TRouteChoice ChooseRoute(const TRouteRequest& request, TWindowState& window,
                         TRouteObserver& observer)
{
    TRouteChoice choice;
    if (request.findPort) {
        ConnectOverFoundPort(request, window, observer, &choice);
        return choice;
    }
    if (!request.port.empty()) {
        choice.route = request.port;
        ConnectOverPort(request.port, window, &choice);
        return choice;
    }
    choice.route = "USB";
    choice.usb = ConnectOverUsb(request.serial);
    if (choice.usb.result == TUsbResult::CONNECTED) {
        choice.outcome = TRouteOutcome::CONNECTED;
        return choice;
    }
    // D2XX's failure is kept until the other route has had its turn: a user
    // who reaches the device one way need not hear of the other.
    if (request.usbOnly || !SerialRouteAfterUsb(LastConnectionOutcome())) {
        choice.outcome = TRouteOutcome::USB_FAILED;
        return choice;
    }
    ConnectOverFoundPort(request, window, observer, &choice);
    return choice;
}
