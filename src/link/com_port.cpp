/*
 * Opens a serial port and brings it to a known state, one step at a time: line settings,
 * time-outs, then an empty input queue. A failed step skips those after it, and the port is closed
 * again. The selected port lives in ComPortHandle, which OpenSelectedComPort must set before
 * ApplyComDefinition changes its speed.
 */
#include "link/com_port.h"

#include <string>

#include "link/link_capture.h"
#include "platform/serial_port.h"

TComHandle OpenComPort(const char* name, std::uint32_t rate, std::uint32_t readTimeoutMs)
{
    const TSerialHandle port = OpenSerialPort(name);
    if (port == INVALID_SERIAL_HANDLE) {
        CaptureSerialOpen(name, false);
        return -1;
    }
    TSerialSettings settings;
    TSerialTimeouts timeouts;
    // Read first, so that fields not assigned below keep the port's own values.
    bool ok = GetSerialState(port, &settings);
    if (ok) {
        settings.BaudRate = rate;
        settings.ByteSize = 8;
        settings.Parity = 0;
        // The value 0 means one stop bit, not none.
        settings.StopBits = 0;
        settings.fOutxCtsFlow = false;
        settings.fOutxDsrFlow = false;
        settings.fDtrControl = 0;
        settings.fRtsControl = 0;
        settings.fOutX = false;
        settings.fInX = false;
        ok = SetSerialState(port, settings);
    }
    if (ok) {
        ok = GetSerialTimeouts(port, &timeouts);
    }
    if (ok) {
        timeouts.ReadIntervalTimeout = SERIAL_MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = SERIAL_MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = readTimeoutMs;
        ok = SetSerialTimeouts(port, timeouts);
    }
    // What the device sent before the port was ours (the end of an
    // interrupted run) belongs to no request of this one.
    if (ok) {
        ok = PurgeSerialInput(port);
    }
    // Recorded once for the whole setup, and before the close.
    CaptureSerialOpen(name, ok);
    if (!ok) {
        CloseSerialPort(port);
        return -1;
    }
    return port;
}

bool OpenSelectedComPort(const std::string& name)
{
    // Handles of 0 or below count as no port held.
    if (ComPortHandle > 0) {
        CloseSerialPort(ComPortHandle);
    }
    ComPortHandle = OpenComPort(name.c_str(), COM_SELECT_RATE, COM_READ_TIMEOUT_MS);
    return ComPortHandle != -1;
}

void ApplyComDefinition()
{
    TSerialSettings settings;
    (void)GetSerialState(ComPortHandle, &settings);
    (void)BuildSerialSettings(COM_DEFINITION, &settings);
    (void)SetSerialState(ComPortHandle, settings);
}
