#pragma once
// Puts the device link's process-wide state back to a program's start, for
// tests that run many cases in one process: deletes Ftdi (which closes an
// opened device), empties the receive buffer, clears detection, closes the
// COM port and selects USB again.

#include <cerrno>
#include <string>
#include <vector>

#include "link/byte_link.h"
#include "link/ftdi.h"
#include "link/usb_connection.h"
#include "link/usb_link.h"
#include "platform/clock.h"
#include "platform/serial_port.h"

inline void ResetLinkState()
{
    delete Ftdi;
    Ftdi = nullptr;
    UsbDeviceHandle = nullptr;
    UsbRxPending = 0;
    UsbDetectionDone = false;
    if (ComPortHandle > 0) {
        CloseSerialPort(ComPortHandle);
    }
    ComPortHandle = 0;
    UseUsbLink = 1;
}

// Collects the diagnostic texts while it lives.
class TDiagnosticLog {
public:
    TDiagnosticLog() : previous_(InstallDiagnosticReceiver(&Receive)) { Texts().clear(); }
    ~TDiagnosticLog() { InstallDiagnosticReceiver(previous_); }
    TDiagnosticLog(const TDiagnosticLog&) = delete;
    TDiagnosticLog& operator=(const TDiagnosticLog&) = delete;
    static std::vector<std::string>& Texts()
    {
        static std::vector<std::string> texts;
        return texts;
    }

private:
    static void Receive(const char* text) { Texts().emplace_back(text); }
    TDiagnosticReceiver previous_;
};

// The simulated library's time source reading a TVirtualClock.
inline std::uint64_t VirtualClockNow(void* clock)
{
    return static_cast<TVirtualClock*>(clock)->NowMicros();
}
