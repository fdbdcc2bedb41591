#pragma once
// The COM half of the byte link: opening and setting up a serial port. The
// port selection that the window drives (ComboBox1Change) is in app/
// (app/com_selection.h).
//
// Decided here:
// - A port whose setup fails after it was opened is closed again.
// - The first rate, 8, is no line speed: the port keeps its speed until the
//   definition "9600,N,8,1" applied right after sets 9600.

#include <cstdint>
#include <string>

#include "link/byte_link.h"

inline constexpr std::uint32_t COM_SELECT_RATE = 8;
inline constexpr std::uint32_t COM_READ_TIMEOUT_MS = 280;
inline constexpr const char* COM_DEFINITION = "9600,N,8,1";

// Opens `name` (a COM name, platform/serial_port.h, or a "/dev/..." path), sets 8 data bits, no
// parity, one stop bit, no flow control, DTR and RTS off, the rate `rate`,
// and reads that return a waiting byte at once, else the first that arrives
// within `readTimeoutMs`, then discards what the port had received before.
// Returns the handle, or -1 when any step fails.
TComHandle OpenComPort(const char* name, std::uint32_t rate, std::uint32_t readTimeoutMs);

// Opens `name` into ComPortHandle at COM_SELECT_RATE, first closing the port
// held there (so the same port can be opened again; ports are opened
// exclusively). Returns false, ComPortHandle then -1, when the open failed.
bool OpenSelectedComPort(const std::string& name);

// Applies COM_DEFINITION to ComPortHandle. As the original, the results of
// its three steps are not looked at.
void ApplyComDefinition();
