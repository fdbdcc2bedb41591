#pragma once
// What the link's tests share: the process state's reset (ResetLinkState,
// app/process_state.h), a log of the diagnostic texts, and the simulated
// library's time source on a virtual clock.

#include <cerrno>
#include <string>
#include <vector>

#include "app/process_state.h"
#include "app/usb_detection.h"
#include "link/byte_link.h"
#include "link/ftdi.h"
#include "link/usb_connection.h"
#include "link/usb_link.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "support/virtual_clock.h"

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
