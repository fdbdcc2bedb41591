#pragma once
// What korvat-flash says after an upgrade beyond the result line: where a
// failed or interrupted run stopped and why, what it left on the device, and
// the link's figures with -v. Read from the run's report
// (run/run_upgrade.h), never from the window's texts.

#include "app/programming_report.h"
#include "run/run_upgrade.h"
#include "run/trace_link.h"

#include <cstdint>
#include <ostream>
#include <string>

// Says at which step, address and with which result code the run failed,
// and how many attempts its frame took.
void DescribeFailure(const TRunResult& run, std::ostream& err);

// The link statistics of -v: bytes, frames by command, empty reads, time.
void DescribeLink(const TLinkCounts& counts, std::uint64_t micros, std::ostream& err);

// What a failed run left on the device, from where it stopped: the blocks
// erased and what was written before the step that failed, and that the
// bootloader is intact (nothing below PROGRAM_START is ever erased or
// written). Says nothing for failures before the erase began.
void DescribeWhatWasWritten(const TProgrammingFailure& failure, std::ostream& err);

// An upgrade ended by `signal` (its name): where it stopped (the stage, the
// enter-bootloader texts sent, the step and address of the failure record),
// what was written, and what to do.
void DescribeInterruption(const char* signal, const TRunResult& run, std::ostream& err);

// For a run that failed before its first erase: what was seen (no byte
// could be sent, no byte came back, or the version reply was not usable) and
// that nothing was written, on `place` ("USB" or the port).
void DescribeNothingWritten(const TRunResult& run, const std::string& place, std::ostream& err);
