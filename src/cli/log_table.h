#pragma once
// What korvat-flash log writes, the same for the station's journal and the
// central record (cli/log_central.h): the table of the latest attempts.

#include "station/attempt_log.h"

#include <ostream>
#include <string>
#include <vector>

// The table of `records`, a header line first; `stations` (one name per
// record) adds a Station column after the start time, for a reader of many
// stations. Values a device or a file gave are shown as text
// (TerminalText), the slot and station columns as wide as their longest
// value, up to TStationDisplay::SLOT_WIDTH_MOST characters. Writes nothing
// for an empty `records` but the header.
void WriteLogTable(const std::vector<TAttemptRecord>& records,
                   const std::vector<std::string>* stations, std::ostream& out);
