/*
 * Puts the process-wide link and core state back to start values and lends out the hooks for a
 * guard's life. The guard copies both hook structs before any reset and writes them back whole at
 * its end, so nested guards must end in reverse order.
 */
#include "app/process_state.h"

#include "app/app_state.h"
#include "image/image_table.h"
#include "link/link_state.h"
#include "platform/serial_port.h"

void ResetLinkState()
{
    // What the state holds is let go first: the device and the port.
    delete Ftdi;  // the last CFTDI closes an opened device
    if (ComPortHandle > 0) {
        CloseSerialPort(ComPortHandle);
    }
    ResetSerialDetection();
    // Comes last because the steps above still need the old pointer and handle.
    LinkState = TLinkState{};
}

void ResetProcessState()
{
    imageCount = 0;
    ResetLinkState();
    LinkHooks = TLinkHooks{};
    AppState = TAppState{};
    AppHooks = TAppHooks{};
}

TScopedHooks::TScopedHooks(TMode mode) : mode_(mode), linkHooks_(LinkHooks), appHooks_(AppHooks)
{
    if (mode_ == FRESH) {
        ResetProcessState();
    }
}

TScopedHooks::~TScopedHooks()
{
    // The reset clears the hooks too, so it has to run before the saved ones return.
    if (mode_ == FRESH) {
        ResetProcessState();
    }
    LinkHooks = linkHooks_;
    AppHooks = appHooks_;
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
