/*
 * Decides whether the embedded image may be written to the connected device without asking. The
 * facts come from the link's state or an installed probe, ConsentNeededFor applies the rule to
 * them, and UpgradeMayStart asks the user and keeps the answer.
 */
#include "app/stand_in_guard.h"

#include "app/app_state.h"
#include "image/embedded_image.h"
#include "link/byte_link.h"
#include "link/ftdi.h"
#include "platform/serial_port.h"


TConnectedDeviceFacts ConnectedDeviceFacts()
{
    TConnectedDeviceFacts facts;
    // Only the selected link counts: with USB selected, an open COM port is ignored.
    if (UseUsbLink != 0) {
        if (UsbDeviceHandle != nullptr) {
            facts.route = TDeviceRoute::USB;
            facts.simulatedLibrary = Ftdi != nullptr && Ftdi->IsSimulatedLibrary();
        }
    } else if (ComPortHandle > 0) {
        facts.route = TDeviceRoute::COM;
        facts.pseudoTerminal = SerialPortIsPseudoTerminal(ComPortHandle);
    }
    return facts;
}

bool ConsentNeededFor(bool standInImage, const TConnectedDeviceFacts& device)
{
    switch (device.route) {
    case TDeviceRoute::NONE: return false;
    case TDeviceRoute::USB: return standInImage && !device.simulatedLibrary;
    case TDeviceRoute::COM: return standInImage && !device.pseudoTerminal;
    }
    return standInImage;
}

bool StandInNeedsConsent()
{
    const TConnectedDeviceFacts facts =
        AppHooks.connectedDeviceProbe != nullptr ? AppHooks.connectedDeviceProbe() : ConnectedDeviceFacts();
    return ConsentNeededFor(EMBEDDED_IMAGE_IS_STAND_IN, facts);
}

bool UpgradeMayStart(bool* consented, const std::function<bool()>& ask)
{
    // Earlier consent skips both the device check and the question. A "No" is stored as false, so
    // the next click asks again.
    if (*consented || !StandInNeedsConsent()) {
        return true;
    }
    *consented = ask();
    return *consented;
}

TConnectedDeviceProbe InstallConnectedDeviceProbe(TConnectedDeviceProbe probe)
{
    const TConnectedDeviceProbe previous = AppHooks.connectedDeviceProbe;
    AppHooks.connectedDeviceProbe = probe;
    return previous;
}
