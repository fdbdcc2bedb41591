#pragma once
// Keeping the generated stand-in firmware off real hardware.
//
// The rule: a build that embeds the stand-in (EMBEDDED_IMAGE_IS_STAND_IN)
// writes it freely to the simulated device, and to anything else only with
// the user's consent (korvat-flash --allow-stand-in; a question in the
// window). A build with real firmware (-DKORVAT_FIRMWARE_HEX=path) never
// asks. The simulated device is recognised by what the program is actually
// connected to, never by a flag or an environment variable a test could set:
//  - over USB, the D2XX library that was loaded exports the simulator's
//    control entry point KorvatSimReset, which FTDI's library never has
//    (CFTDI::IsSimulatedLibrary);
//  - over a COM port, the port is a pseudo-terminal, which no real device
//    sits behind (korvat-devsim serves one; SerialPortIsPseudoTerminal).
// Reads the link's state only; sends nothing and does not block.

#include <functional>

// Which link the upgrade would use and what stands behind it.
enum class TDeviceRoute { NONE, USB, COM };
struct TConnectedDeviceFacts {
    TDeviceRoute route = TDeviceRoute::NONE;  // NONE: no device is open
    bool simulatedLibrary = false;            // USB: the loaded D2XX library is the simulator
    bool pseudoTerminal = false;              // COM: the open port is a pseudo-terminal
};

// The facts of the link as it stands: USB when UseUsbLink selects it and a
// device is open (UsbDeviceHandle), COM when the COM path is selected and
// ComPortHandle holds an open port; NONE otherwise.
TConnectedDeviceFacts ConnectedDeviceFacts();

// Whether writing needs consent, for an image that is (`standInImage`) or is
// not the stand-in and a device as `device` describes: the stand-in, a
// device open, and that device not the simulated one.
bool ConsentNeededFor(bool standInImage, const TConnectedDeviceFacts& device);

// ConsentNeededFor(EMBEDDED_IMAGE_IS_STAND_IN, the installed probe's facts).
bool StandInNeedsConsent();

// The question a window asks before it writes the stand-in to a device that
// is not the simulated one (its default answer is "No"). It speaks to the end
// user, who cannot rebuild the program: what this copy is and whom to ask.
inline constexpr const char* STAND_IN_QUESTION =
    "This copy of Korvat Firmware carries a stand-in firmware for testing, not the "
    "device's own firmware, and the connected device is not the simulated one. Writing "
    "the stand-in to a real device could leave it unable to start.\n\n"
    "To upgrade a real device, ask your supplier for a copy made with the device's "
    "firmware.\n\n"
    "Write the stand-in firmware anyway?";

// A window's "Upgrade software" click, before anything is sent: true when the
// upgrade may start. When StandInNeedsConsent() holds and `*consented` does
// not, `ask` puts STAND_IN_QUESTION to the user; "Yes" is kept in
// `*consented` for the rest of the window's life, "No" ends the click.
bool UpgradeMayStart(bool* consented, const std::function<bool()>& ask);

// The seam for tests of the front ends: a probe that replaces
// ConnectedDeviceFacts in StandInNeedsConsent. nullptr puts the link's own
// back (as ResetProcessState does). Returns the probe installed before.
using TConnectedDeviceProbe = TConnectedDeviceFacts (*)();
TConnectedDeviceProbe InstallConnectedDeviceProbe(TConnectedDeviceProbe probe);
