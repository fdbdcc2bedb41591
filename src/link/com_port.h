#pragma once
// The COM half of the byte link: opening and setting up a serial port, and
// the port selection (ComboBox1Change's work).
//
// Decided here:
// - A port whose setup fails after it was opened is closed again.
// - Selecting a port closes the port of the earlier selection first (so the
//   same port can be selected again; ports are opened exclusively).
// - With no item selected, the selection does nothing.
// - The first rate, 8, is no line speed: the port keeps its speed until the
//   definition "9600,N,8,1" applied right after sets 9600.

#include <cstdint>

#include "link/byte_link.h"

inline constexpr std::uint32_t COM_SELECT_RATE = 8;
inline constexpr std::uint32_t COM_READ_TIMEOUT_MS = 280;
inline constexpr const char* COM_DEFINITION = "9600,N,8,1";

// Opens `name` ("COM1".."COM11" or a "/dev/..." path), sets 8 data bits, no
// parity, one stop bit, no flow control, DTR and RTS off, the rate `rate`,
// and reads that return a waiting byte at once, else the first that arrives
// within `readTimeoutMs`, then discards what the port had received before.
// Returns the handle, or -1 when any step fails.
ComHandle OpenComPort(const char* name, std::uint32_t rate, std::uint32_t readTimeoutMs);

// Opens the port selected in ComboBox1 into ComPortHandle. On failure shows
// "Wrong COM Settings" (Label1) and "Change COM" (Label2) and hides Button2;
// on success hides both labels, shows Button2 and applies COM_DEFINITION.
void SelectComPort();
