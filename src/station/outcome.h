#pragma once
// How an upgrade ended, as the station and the single upgrade name it: one
// enum and one word table, so that the live table, --json, the station log
// and the exit status all read the same words ("success", "hung", ...).
// Scripts and old logs hold these words: a word never changes.

#include <optional>
#include <string>

enum class TOutcome {
    SUCCESS,            // every step done and verified
    PROGRAMMING_ERROR,  // a step failed (the report says which)
    NO_DEVICE,          // no device reached
    BAD_INPUT,          // the image or the options refused
    INTERRUPTED,        // a stop request ended it at a safe stop
    HUNG,               // its worker said nothing for the silence limit
    CRASHED,            // its worker ended without its report, or never started
    REFUSED,            // not started: its serial number is twice, or its start unrecorded
    RUNNING,            // the log's word for an attempt not yet ended
    CUT_OFF,            // the log's word for an attempt whose station ended first
    UNKNOWN,            // a report whose result is no word of this table
};

// The word for `outcome` ("programming error"), never null.
const char* OutcomeWord(TOutcome outcome);
// The outcome named `word`; nothing for a word not in the table.
std::optional<TOutcome> OutcomeOfWord(const std::string& word);

// How an outcome counts in a yield, a counter or a chart. An operator's stop
// (INTERRUPTED) is its own: neither a success nor a failure, so a stopped
// batch does not read as a failed one. A refused device was never started
// and a running one has not ended: neither is counted.
enum class TOutcomeTally { SUCCEEDED, FAILED, STOPPED, UNCOUNTED };
TOutcomeTally OutcomeTally(TOutcome outcome);
