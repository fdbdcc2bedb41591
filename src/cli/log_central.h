#pragma once
// korvat-flash log --central: the whole site's attempts read back from the
// central record (station/central_log.h), with the log's filters and
// formats plus --station NAME and --host HOST.
//
// - The exports have the station log export's columns, then station_name
//   and uuid (the attempt's key in the record): a reader of the whole site
//   needs to know whose attempt a row is. The table gains a Station column.
// - It only reads: a reader's login (SELECT only) is enough, and nothing is
//   created in the database.
// - Exit status 0, or 2 when the record cannot be read: a connection string
//   that cannot be read, a refused login, no server answering, a missing
//   grant, or no attempts table yet; and when --log is given too. No
//   message shows a password.
//
// Only with the central record (KORVAT_WITH_CENTRAL, log_central.cpp); a
// build without it refuses --central in the options, and
// log_central_none.cpp only says so.

#include "cli/flash_io.h"
#include "cli/flash_options.h"

#include <string>

int RunCentralLogCommand(const TFlashOptions& options, TFlashIo& io);

// What a reader says of a record without the attempts table.
inline constexpr const char* CENTRAL_NO_TABLE =
    "the central record has no attempts table yet: no station has uploaded to it";
