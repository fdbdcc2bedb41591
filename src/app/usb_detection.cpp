/*
 * Looks for a USB device, opens it and records how the attempt ended, through the shared Ftdi
 * object, UsbDetectionDone and LinkState. The periodic path runs DetectDevice, DetectUsbDevice,
 * ConnectUsbDevice; a connection by serial number goes to the last step at once. Each entry that
 * reaches the library calls EnsureFtdi first.
 */
#include "app/usb_detection.h"

#include "app/programming_report.h"
#include "app/serial_route.h"
#include "app/window_operations.h"
#include "link/ftdi.h"

namespace {

// A library that failed to load, or loaded without all its entry points,
// explains any connection that did not come about.
TConnectionOutcome LibraryProblemOr(CFTDI* ftdi, TConnectionOutcome outcome)
{
    // The module is tested before the object, so a library that did not load is reported as
    // missing rather than as lacking entry points.
    if (FtdiModule == nullptr) {
        return TConnectionOutcome::LIBRARY_MISSING;
    }
    if (ftdi == nullptr || !ftdi->AllEntryPointsFound()) {
        return TConnectionOutcome::ENTRY_POINT_MISSING;
    }
    return outcome;
}

}  // namespace

int ConnectUsbDevice(CFTDI* ftdi)
{
    bool found = false;
    const DWORD count = FindUsbDevice(ftdi, &found);
    if (found) {
        WindowOps->SetLabel3Text("USB Connected");
        WindowOps->ShowButton2(true);
    }
    if (count == 0) {
        WindowOps->SetLabel3Text("");
        RecordConnectionOutcome(LibraryProblemOr(ftdi, TConnectionOutcome::NO_FTDI_DEVICE));
        return 1;
    }
    if (!OpenUsbDevice(ftdi)) {
        RecordConnectionOutcome(LibraryProblemOr(
            ftdi, found ? TConnectionOutcome::OPEN_FAILED : TConnectionOutcome::NO_TARGET_DEVICE));
        return 1;
    }
    RecordConnectionOutcome(TConnectionOutcome::CONNECTED);
    return 0;
}

void DetectUsbDevice()
{
    if (UsbDetectionDone) {
        return;
    }
    EnsureFtdi();
    // With any other answer UsbDetectionDone stays false, so the next tick probes again; the last
    // outcome is kept unless the library explains the failure.
    if (ProbeUsbDeviceList(Ftdi) != PROBE_STATUS_NO_LIST) {
        RecordConnectionOutcome(LibraryProblemOr(Ftdi, LastConnectionOutcome()));
        return;
    }
    ConnectUsbDevice(Ftdi);
    // Set whatever ConnectUsbDevice returned, so a failed open also ends the ticks' attempts.
    UsbDetectionDone = true;
}

void DetectDevice()
{
    EnsureFtdi();
    if (WindowUsesSerialRoute()) {
        DetectSerialDevice();
        return;
    }
    DetectUsbDevice();
}

int ConnectUsbDeviceBySerialNumber(const std::string& serial)
{
    EnsureFtdi();
    LinkState.usbSerialNumber = serial;
    const int result = ConnectUsbDevice(Ftdi);
    UsbDetectionDone = true;
    return result;
}

void LoadUsbLibrary()
{
    EnsureFtdi();
}

bool UsbDeviceConnected()
{
    return UsbDetectionDone && UsbDeviceHandle != nullptr;
}

const char* UsbProviderName()
{
    return Ftdi != nullptr ? Ftdi->ProviderName() : nullptr;
}
