#pragma once
// Writes a capture file as the session happens: the header first, then each
// event as one line, flushed at once, so that a program that crashes keeps
// everything recorded up to the crash. The route and the chip's
// description and serial number are often learnt only once the device is
// open: SetRoute and SetChip write them into the header's reserved room in
// place. The chip's serial number is written as CAPTURE_MASKED_SERIAL when
// the writer was opened with `maskSerial`.
//
// A write that fails (a full disk) is kept as a failure (Failed()); the
// writer then writes nothing more and never stops the session: a device
// half-written would be worse than a short capture.

#include <cstdio>
#include <string>

#include "capture/capture_format.h"

class TCaptureWriter {
public:
    TCaptureWriter() = default;
    ~TCaptureWriter();
    TCaptureWriter(const TCaptureWriter&) = delete;
    TCaptureWriter& operator=(const TCaptureWriter&) = delete;

    // Creates (truncates) `path` and writes `header`. False when the file
    // cannot be written.
    bool Open(const std::string& path, const TCaptureHeader& header, bool maskSerial);
    bool IsOpen() const { return file_ != nullptr; }
    bool Failed() const { return failed_; }

    // Fills in the header's route ("usb" or "serial"); the first call wins.
    void SetRoute(const std::string& route);
    // Fills in the chip's description and serial number (either may be
    // empty: left as it is); values longer than their room are cut.
    void SetChip(const std::string& description, const std::string& serial);
    // Appends one event line and flushes it.
    void Write(const TCaptureEvent& event);
    // Writes the "end" line with `text` and closes the file.
    void Finish(const std::string& text);

private:
    void Patch(long offset, const std::string& value, std::size_t width);
    void Put(const std::string& text);

    std::FILE* file_ = nullptr;
    bool failed_ = false;
    bool maskSerial_ = false;
    bool routeSet_ = false;
    long routeOffset_ = 0;
    long descriptionOffset_ = 0;
    long serialOffset_ = 0;
};
