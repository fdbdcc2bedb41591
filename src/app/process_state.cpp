#include "app/process_state.h"

#include "app/serial_route.h"
#include "app/stand_in_guard.h"
#include "image/image_table.h"
#include "link/fast_link.h"
#include "link/usb_connection.h"
#include "link/usb_link.h"
#include "platform/serial_port.h"

void ResetLinkState()
{
    delete Ftdi;  // the last CFTDI closes an opened device
    Ftdi = nullptr;
    UsbDeviceHandle = nullptr;
    UsbRxPending = 0;
    UsbRxNext = 0;
    UsbDetectionDone = false;
    UsbSerialNumber.clear();
    if (ComPortHandle > 0) {
        CloseSerialPort(ComPortHandle);
    }
    ComPortHandle = 0;
    ResetSerialDetection();
    UseUsbLink = 1;
    UseFastLink = false;
}

void ResetProcessState()
{
    imageCount = 0;
    ResetLinkState();
    InstallByteLink(nullptr);
    InstallDiagnosticReceiver(nullptr);
    InstallProgrammingObserver(nullptr);
    InstallConnectedDeviceProbe(nullptr);
    ClearProgrammingFailure();
    RecordConnectionOutcome(TConnectionOutcome::NONE);
    RecordVersionReply(nullptr, 0);

    TWindowState* headless = HeadlessWindow();
    *headless = TWindowState{};
    WindowOps = headless;
}

TScopedHooks::TScopedHooks(TMode mode)
    : mode_(mode),
      window_(WindowOps),
      link_(InstallByteLink(nullptr)),
      receiver_(InstallDiagnosticReceiver(nullptr)),
      observer_(InstallProgrammingObserver(nullptr))
{
    // Reading a hook means installing something; the ones in place stay
    // until the guard's owner installs its own.
    InstallByteLink(link_);
    InstallDiagnosticReceiver(receiver_);
    InstallProgrammingObserver(observer_);
    if (mode_ == FRESH) {
        ResetProcessState();
    }
}

TScopedHooks::~TScopedHooks()
{
    if (mode_ == FRESH) {
        ResetProcessState();
    }
    InstallByteLink(link_);
    InstallDiagnosticReceiver(receiver_);
    InstallProgrammingObserver(observer_);
    WindowOps = window_;
}

void TScopedHooks::InstallWindow(TWindowOperations* window)
{
    WindowOps = window;
}

void TScopedHooks::InstallLink(TByteLink* link)
{
    InstallByteLink(link);
}

void TScopedHooks::InstallDiagnostics(TDiagnosticReceiver receiver)
{
    InstallDiagnosticReceiver(receiver);
}

void TScopedHooks::InstallObserver(TProgrammingObserver* observer)
{
    InstallProgrammingObserver(observer);
}
