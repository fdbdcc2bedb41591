#pragma once
// The transports of the whole stack, below the guard link:
// - USB: the device link itself (UsbReadByte's buffered 150 ms receive,
//   CFTDI's guarded calls) into the simulated libftd2xx.so, found by name on
//   LD_LIBRARY_PATH, with the Korvat device behind "Nembra" on the virtual
//   clock. The device is found and opened by the detection tick's own work.
// - COM: the COM port layer over a pseudo-terminal to korvat-devsim, a
//   separate process, in real time (the sequence's fixed pauses still run on
//   the virtual clock). The device's memory comes back through --hex-out.

#include <memory>
#include <string>
#include <vector>

#include "fault_bench.h"

// Null when no simulated D2XX library is on the library path.
std::unique_ptr<TTransport> MakeD2xxTransport();

// Line settings and faults korvat-devsim understands, for one COM run.
struct TDevsimOptions {
    std::vector<std::string> arguments;
};
// korvat-devsim is the program built beside the tests (KORVAT_DEVSIM_PATH).
// Begin returns no device: the memory is judged from devsim's dump when the
// run ends, and erases or writes below 0x200 from what the host sent.
std::unique_ptr<TTransport> MakeComTransport(TDevsimOptions options);

// A unique file in $TMPDIR (or /tmp), created empty; the caller removes it.
std::string ScratchFile(const char* stem);

// korvat-devsim's memory dump (--hex-out) as a device snapshot, read by the
// tests' own Intel HEX reader (support/hex_bytes.h). False when the file is
// missing, malformed or has no end record.
bool ReadHexDump(const std::string& path, TDeviceSnapshot* snapshot);
