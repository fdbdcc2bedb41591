#pragma once
// The names a run gives the stages of a run and the steps at which a
// run fails, and what a failed step carries. The progress display, the
// trace, the failure account and --json all take them from here, so they
// cannot disagree.

#include "app/programming_report.h"

#include <string>

// The name of a programming stage as the progress display shows it
// ("enter bootloader", "version", "erase", ...).
const char* StageName(TProgrammingStage stage);

// The name of the step a run failed at, as the trace's last line and
// --json's "step" give it ("version", "erase", "program write", ...).
const char* FailureStepName(TFailureStep step);

// Whether a failure at `step` carries the address of its request: the erase
// and the two writes. These are also the steps after which the device holds
// no complete firmware, since each one changes it.
bool StepHasAddress(TFailureStep step);

// The trace's last line for a failed run: step, address and result code
// ("Programming error at erase 0x000240: ERR_... (-3)").
std::string FailureTraceText(const TProgrammingFailure& failure);
