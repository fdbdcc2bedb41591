#pragma once
// What korvat-flash says after an upgrade beyond the result line: where a
// failed or interrupted run stopped and why, what it left on the device, and
// the link's figures with -v. Read from the core's records
// (app/programming_report.h) and the tracing link, never from the window's
// texts.

#include "app/programming_report.h"
#include "run/trace_link.h"

#include <cstdint>
#include <ostream>
#include <string>

// The trace's last line for a failed run: step, address and result code
// ("Programming error at erase 0x000240: ERR_... (-3)").
std::string FailureTraceText(const TProgrammingFailure& failure);

// Says at which step, address and with which result code the last run
// failed (LastProgrammingFailure), and how many attempts its frame took.
void DescribeFailure(const TTraceLink& link, std::ostream& err);

// The link statistics of -v: bytes, frames by command, empty reads, time.
void DescribeLink(const TTraceLink& link, std::uint64_t micros, std::ostream& err);

// What a failed run left on the device, from where it stopped: the blocks
// erased and what was written before the step that failed, and that the
// bootloader is intact (nothing below PROGRAM_START is ever erased or
// written). Says nothing for failures before the erase began.
void DescribeWhatWasWritten(const TProgrammingFailure& failure, std::ostream& err);

// An upgrade ended by `signal` while the sequence was in `stage`, after
// `enterTexts` enter-bootloader texts: where it stopped (the step and
// address of the failure record), what was written, and what to do.
void DescribeInterruption(const char* signal, TProgrammingStage stage, int enterTexts,
                          std::ostream& err);

// Whether the run failed at the version check, its texts and request sent
// without a link failure, with not one byte received:
// nothing behind the port answered.
bool DeviceNeverAnswered(const TTraceLink& link);

// Whether the run failed before its first erase was sent, so that nothing
// on the device was erased or written.
bool FailedBeforeTheFirstErase();

// For a run that failed before its first erase: what was seen (no byte
// could be sent, no byte came back, or the version reply was not usable) and
// that nothing was written, on `place` ("USB" or the port).
void DescribeNothingWritten(const TTraceLink& link, const std::string& place, std::ostream& err);
