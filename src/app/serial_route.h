#pragma once
// The device through the kernel's serial driver: on a stock Linux desktop
// ftdi_sio holds the FTDI chip as /dev/ttyUSBn and FTDI's D2XX library is
// rarely installed. This is where the route to the device is chosen, for the
// window and korvat-flash alike, and where the serial route's detection and
// its open failures are kept as records (app/programming_report.h).
//
// Decided here:
// - The window takes the serial route when the D2XX library did not load,
//   or when the libftdi1 provider loaded and could not open the device;
//   with FTDI's library, detection is the USB one, unchanged. korvat-flash
//   also takes it when D2XX loaded but reached no target (none listed, none
//   described as the target, or it could not open it: ftdi_sio holding the
//   chip is the usual reason).
// - Several targets on the window's route: the first in udev's order (by
//   sysfs path) is taken, as D2XX's open by description takes the first.
// - Hot-plug: every detection tick searches again. The port is held while
//   the search still finds its tty; when it does not, the port is closed and
//   Label3 and Button2 go back to "no device" on that tick.
// - A tty that cannot be opened is shown as the COM path shows a port that
//   does not open ("Wrong COM Settings", "Change COM", Button2 hidden) and
//   tried again on the next tick, so fixing permissions and plugging in again
//   is enough.

#include <cstdint>
#include <string>
#include <vector>

#include "app/programming_report.h"
#include "link/ftdi.h"
#include "platform/serial_device_finder.h"
#include "platform/serial_port.h"

// Whether the window's detection takes the serial route, where this build
// can search through udev: no D2XX library loaded, or the libftdi1 provider
// loaded and its one connection attempt did not open the device.
bool WindowUsesSerialRoute();

// The provider name (CFTDI::ProviderName) of the libftdi1 provider.
inline constexpr const char* D2XX_PROVIDER_LIBFTDI1 = "libftdi1";
// Whether `ftdi` runs on the libftdi1 provider.
bool UsesLibftdiProvider(const CFTDI* ftdi);

// Whether korvat-flash, having tried D2XX with `usbOutcome`, goes on to the
// serial route: the attempt did not connect and this build can search.
bool SerialRouteAfterUsb(TConnectionOutcome usbOutcome);

enum class TSerialSearchOutcome {
    UNAVAILABLE,     // no udev in this build, or no udev context
    NONE,            // no tty of an FTDI device described as the target
    ONE,             // exactly one (after the serial-number filter): chosen
    SEVERAL,         // more than one and no serial number to pick by
    NO_SUCH_SERIAL,  // targets found, none with the serial number asked for
};

struct TSerialRouteChoice {
    TSerialSearchOutcome outcome = TSerialSearchOutcome::UNAVAILABLE;
    std::vector<TSerialDeviceInfo> candidates;  // every target the search found
    TSerialDeviceInfo chosen;                   // meaningful for ONE only
};

// The rule both routes (this one and korvat-flash's USB one) pick a target
// by: among the targets' `serialNumbers`, the one equal to `serialNumber`
// when it is not empty (NO_SUCH_SERIAL when none is), else the only one
// (SEVERAL when there are more; NONE when there is none). *chosen receives
// the index for ONE.
TSerialSearchOutcome ChooseTarget(const std::vector<std::string>& serialNumbers,
                                  const std::string& serialNumber, std::size_t* chosen);

// Searches (FindKorvatSerialDevices) and picks the target by ChooseTarget.
// Blocks on nothing but the search.
TSerialRouteChoice ChooseSerialDevice(const std::string& serialNumber);

// Why a serial port did not open, from the system error of the failed open.
enum class TPortOpenProblem {
    NONE,
    MISSING,            // no such file (unplugged, or a mistyped path)
    NOT_A_PORT_NAME,    // a name the serial layer never opens (outside /dev/, COM0)
    NO_PERMISSION,      // EACCES / EPERM
    BUSY,               // another program holds it
    NOT_A_SERIAL_PORT,  // opened, but it is not a terminal or would not set up
};
TPortOpenProblem PortOpenProblemOf(TSerialOpenError error);
// What a user does about it, in this platform's terms (port_open_advice_posix.cpp,
// port_open_advice_win32.cpp): one or more lines joined by '\n', the last
// without one; empty for NONE.
std::string PortOpenAdvice(TPortOpenProblem problem);
// Whether --port `name` is bad input rather than a port to try: a name that
// can never be a serial port (per platform, beside PortOpenAdvice). On
// Windows every name but COM1 to COM256 in its forms (COM0, COM257, NUL, a
// pipe, a file's path); on Linux none, since a path names a file whose kind
// only the open tells, and the open's refusal says why.
bool PortNameIsBadInput(const std::string& name);
#if !defined(_WIN32)
// Linux: where udev reads rules, and the first of `folders` that holds the
// project's rule for FTDI devices (70-korvat-ftdi.rules) as a path; "" when
// none does. The permission advice names the installed rule (the package
// puts it in /usr/lib/udev/rules.d) rather than the source tree's copy.
inline constexpr const char* UDEV_RULE_FOLDERS[] = {"/etc/udev/rules.d", "/usr/lib/udev/rules.d",
                                                    "/lib/udev/rules.d"};
std::string InstalledUdevRule(const std::vector<std::string>& folders);
// The advice for a refused permission, given InstalledUdevRule's answer.
std::string PermissionAdvice(const std::string& installedRule);
#endif

// The problem of the last failed port open by SelectComPort or the serial
// detection; NONE after a successful one.
TPortOpenProblem LastPortOpenProblem();
void RecordPortOpenProblem(TPortOpenProblem problem);

// One tick of the window's detection on the serial route (Timer2, when
// WindowUsesSerialRoute): searches; holding no port, opens the first target
// with the COM path's settings (COM_SELECT_RATE, the 280 ms read time-out,
// then "9600,N,8,1"), makes the COM port the device link (UseUsbLink 0) and
// shows "USB Connected" and Button2; holding one whose tty is gone, closes it,
// empties Label3 and hides Button2. Records the connection outcome.
void DetectSerialDevice();

// A note for the user when the serial detection's open failed in a new way
// (a new tty or a new reason): "<node> cannot be opened" and the advice,
// given once, for a front end's standard error. Returns false when there is
// nothing new to say.
bool TakeSerialRouteNotice(std::string* text);

// The sysfs path of the tty whose port the serial detection holds; empty
// when none.
const std::string& HeldSerialDevice();

// Sets the chip behind the serial port ComPortHandle holds (device node
// `node`) as the USB route does, as far as the kernel's driver allows:
// latency timer 1 ms, the CBUS pattern through its GPIO lines
// (ApplySerialChipSetUp). Nothing is tried on a pseudo-terminal (no chip
// behind it). Keeps the result for LastSerialChipSetUp.
void SetUpChipOnSerialRoute(const std::string& node);
// The result of the last SetUpChipOnSerialRoute; `tried` false when none ran
// or the port was a pseudo-terminal.
struct TSerialRouteSetUp {
    bool tried = false;
    TSerialChipSetUp chip;
};
const TSerialRouteSetUp& LastSerialChipSetUp();
// What of the set-up could not be applied, one line each ending in '\n', for
// a front end's standard error; empty when all of it was or none was tried.
std::string SerialSetUpShortfall();

// Forgets the held tty and any notice (the port itself belongs to the
// link's reset).
void ResetSerialDetection();
