#pragma once
// The link's recorder: while a capture writer is installed, every call the
// device link makes to the D2XX library and every write and read it makes on
// a serial port is written to it, with its time on the clock seam, as it
// happens (capture/capture_format.h, docs/capture-format.md).
//
// On the USB route the recorder takes the place of the D2XX binding's entry
// points (CFTDI's slots): each recording entry point calls the library's
// own and writes one line with the arguments, the status and what the call
// returned. The product's calls are unchanged; a slot that was never found
// stays empty, so the guarded calls refuse exactly as before. On the serial
// route the COM path's port calls go through CapturedWriteSerial and its
// siblings, which record around the serial port layer.
//
// The recorder learns the header's late values from the calls it sees: the
// route from the first device opened (FT_OpenEx or a COM port), and on USB
// the chip's description and serial number from the first device-detail
// answer naming the device that was opened. A front end that knows better
// (udev's description of a tty) calls CaptureChipIdentity.

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/byte_link.h"

class CFTDI;
class TCaptureWriter;

// Installs `writer` (the caller keeps it; nullptr stops recording and puts
// the library's own entry points back into the binding). The times of its
// events count from this call. Wraps the binding at once when it exists,
// else when EnsureFtdi makes it.
void StartLinkCapture(TCaptureWriter* writer);
TCaptureWriter* LinkCaptureWriter();
// Puts the recording entry points into `ftdi`'s slots while a writer is
// installed; nothing otherwise, or when they are there already.
void WrapFtdiForCapture(CFTDI* ftdi);
// Names the chip in the header (empty values leave it as it is).
void CaptureChipIdentity(const std::string& description, const std::string& serial);

// The serial port layer's calls with a record of each while a writer is
// installed; the same results as WriteSerial, ReadSerial,
// ReadSerialExpecting and PurgeSerialInput.
bool CapturedWriteSerial(TComHandle port, const std::uint8_t* data, std::size_t count,
                         std::size_t* written);
bool CapturedReadSerial(TComHandle port, std::uint8_t* buffer, std::size_t count,
                        std::size_t expected, std::size_t* countRead);
bool CapturedPurgeSerial(TComHandle port);
// Records the opening of a COM port `name` (`opened`: whether it worked).
void CaptureSerialOpen(const char* name, bool opened);
