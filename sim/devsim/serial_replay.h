#pragma once
// korvat-devsim --replay FILE: the serial route's replay. Instead of the
// bootloader model, the pseudo-terminal serves a capture of the serial route
// back: the host's writes must be the capture's, byte for byte, in order;
// after each, the bytes the capture read come back at the time the capture
// took (relative to the write before), or at once with --fast. A read that
// ended empty before its reply (a time-out the host waited out) keeps its
// time even with --fast, so the host meets the same time-out.
//
// At the first difference the replay stops serving and says on standard
// error which write, the expected and the seen bytes, and the capture's
// line. The bytes written also go to a bootloader model, whose memory
// --hex-out writes: the device memory the replayed session leaves.

#include <csignal>
#include <string>

#include "capture/capture_format.h"

namespace ksim::replay {

class TSerialReplay {
public:
    // Reads the capture at `path`. False with *error when it does not read
    // or holds no serial session.
    bool Load(const std::string& path, std::string* error);
    // Serves the capture on the master side `master` until `stop` is set.
    // Returns 0 when every write matched and the capture was served to its
    // end, 1 otherwise (said on standard error). Writes the model's memory
    // to `hexOut` when it is not empty.
    int Run(int master, bool fast, const std::string& hexOut, volatile std::sig_atomic_t* stop);

private:
    TCapture capture_;
};

}  // namespace ksim::replay
