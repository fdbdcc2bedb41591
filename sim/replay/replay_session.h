#pragma once
// The USB route's replay: a capture served back call by call to a program
// that loads this library in place of the D2XX library (libftd2xx.so, found
// by name on the library search path; KORVAT_REPLAY_CAPTURE names the
// capture). Each call must be the capture's next D2XX call with the same
// inputs (FT_Write's bytes byte for byte); it then returns the status and
// the outputs the capture holds (FT_Read's bytes), at the time the capture
// took (or at once with KORVAT_REPLAY_FAST=1).
//
// At the first difference the replay stops: it says on standard error which
// call, the expected and the seen inputs, and the capture's line, and every
// later call fails with FT_IO_ERROR, so the program ends by its own error
// path and never hangs. A capture that does not read (missing, corrupted,
// cut short, another format version) stops the replay the same way at the
// first call, with the reader's message.
//
// With KORVAT_REPLAY_HEX_OUT=FILE the bytes written are also fed to the
// simulated bootloader, whose memory is written to FILE as Intel HEX when
// the device is closed: the device memory the replayed session leaves.

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_format.h"

namespace ksim::replay {

// One replayed call as the library sees it: its inputs in the capture's
// encoding, and where its outputs go.
struct TReplayCall {
    std::string name;
    std::vector<std::pair<std::string, std::string>> inputs;
};

class TReplaySession {
public:
    // Reads the capture named by the environment.
    TReplaySession();

    // The capture's next D2XX event when it matches `call`; nullptr (and the
    // replay stopped, its message said) when it does not, or when it stopped
    // before. Waits for the event's time unless fast.
    const TCaptureEvent* Next(const TReplayCall& call);
    // Feeds bytes the program wrote to the shadow bootloader.
    void Written(const std::uint8_t* data, std::size_t count, std::uint64_t micros);
    // Why the replay stopped; nullptr while it has not.
    const char* StopMessage() const { return stopped_ ? message_.c_str() : nullptr; }
    // The capture's D2XX events not yet replayed.
    std::size_t Remaining() const;
    // Writes the shadow's memory (KORVAT_REPLAY_HEX_OUT) once.
    void WriteMemory();
    ~TReplaySession();

private:
    void Stop(const std::string& message);

    TCapture capture_;
    std::size_t next_ = 0;
    bool stopped_ = false;
    std::string message_;
    bool fast_ = false;
    std::uint64_t start_ = 0;
    std::string hexOut_;
    struct TShadow;
    TShadow* shadow_ = nullptr;
};

// The one session of the library, made at the first call.
TReplaySession& Session();

}  // namespace ksim::replay
