#pragma once
// The device link's process-wide state, in one place: what a program start
// holds and ResetLinkState (app/process_state.h) puts back with one
// assignment, so a new field cannot be forgotten by the reset. The names the
// system gives this state (UseUsbLink, ComPortHandle, Ftdi, UsbDeviceHandle,
// UsbDetectionDone, UsbRxBuffer, UsbRxPending, and the fast link's
// UseFastLink) stay readable as references to these members, declared
// beside the operations that use them.
//
// Everything here is touched on one thread (the window's, or the command
// line's); nothing is locked.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dynamic_library.h"

class CFTDI;
class TByteLink;
class TCaptureWriter;

// A COM port handle: the serial port layer's descriptor, 0 while no port was
// ever opened, -1 after a failed open. Pointer-sized, like a Win32 HANDLE.
using TComHandle = std::intptr_t;

// Receives the device link's diagnostic texts (link/ftdi.h).
using TDiagnosticReceiver = void (*)(const char* message);

inline constexpr int USB_RX_CAPACITY = 9999;

struct TLinkState {
    int useUsbLink = 1;          // UseUsbLink: non-zero selects USB
    TComHandle comPortHandle = 0;  // ComPortHandle
    CFTDI* ftdi = nullptr;        // Ftdi: the one CFTDI object
    // UsbDeviceHandle, an FT_HANDLE; spelt void* here so that this header,
    // which every user of the byte link sees, does not bring in the D2XX
    // types (their DWORD clashes with <windows.h>'s).
    void* usbDeviceHandle = nullptr;
    bool usbDetectionDone = false;        // UsbDetectionDone
    // The serial number a front end chose among several devices; empty: open
    // by description (link/usb_connection.h).
    std::string usbSerialNumber;
    // UsbRxBuffer and UsbRxPending; handing out resumes at usbRxNext.
    std::uint8_t usbRxBuffer[USB_RX_CAPACITY] = {};
    std::int32_t usbRxPending = 0;
    std::int32_t usbRxNext = 0;
    bool useFastLink = false;  // UseFastLink (link/fast_link.h)
};

// The link's hooks: what tests and front ends install in place of the
// device link and the diagnostic sink. Reset with the rest of the process
// (ResetProcessState), not with the link's state, so a front end's tracing
// link survives the link being closed.
struct TLinkHooks {
    TByteLink* byteLink = nullptr;                    // InstallByteLink
    TDiagnosticReceiver diagnosticReceiver = nullptr;  // InstallDiagnosticReceiver
    TCaptureWriter* captureWriter = nullptr;           // StartLinkCapture
};

// The loaded D2XX library and the count of live CFTDI objects. No reset
// touches them: a process loads the library once and keeps it, and the count
// follows the objects that live, whatever else is reset.
struct TFtdiBinding {
    TModuleHandle module = nullptr;   // FtdiModule
    std::int32_t instanceCount = 0;  // FtdiInstanceCount
};

extern TLinkState LinkState;
extern TLinkHooks LinkHooks;
extern TFtdiBinding FtdiBinding;
