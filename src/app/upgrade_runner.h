#pragma once
// The upgrade without a window's event loop: what korvat-flash, the
// benchmarks and the reliability bench run. It makes the same calls the
// window's events make, in the same order, on the clock seam.

#include "app/programming_report.h"

#include <cstdint>

struct TUpgradeResult {
    bool phase1Ran = false;       // Timer1 ticked and phase 1 ran
    bool succeeded = false;       // phase 1 reached "Programming Succesfull"
    TProgrammingFailure failure;  // the sequence's failure record as the run left it
    std::uint64_t elapsedMicros = 0;  // clock time from the click to the end
};

// Presses "Upgrade software" (StartUpgrade, phase 0) on the window WindowOps
// holds, then takes Timer1's tick as the event loop would: once
// TIMER1_INTERVAL_MS have passed since Timer1's first enabling (waiting on the
// clock seam for what is left; phase 0's pauses normally outlast it), runs
// ContinueUpgrade (phase 1). Timer1 must be off when it is called. Blocks for
// the whole upgrade.
TUpgradeResult RunUpgrade();

// Turns the fast link (link/fast_link.h) on or off for the runs that follow.
void SetFastLink(bool on);
