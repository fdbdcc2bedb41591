#pragma once
// korvat-flash --all and korvat-flash station: many devices at once.
//
// The policy is the station's (station/station_session.h, over
// station/supervisor.h): targets, one worker process each, the attempt log,
// the central record. This is its front end: the options become the
// session's request, a signal its stop token, what it observes the live
// view (cli/station_display.h), the result lines and --json's objects, and
// its summary the exit status.
//
// - --all: the targets attached now, all at once; then one line per device
//   on standard output (with --json one object per device, then a summary
//   object). Exit status: 0 when every device succeeded, 1 when any failed
//   or was refused, 2 bad input (or the image is not --expect-sha256's),
//   3 no target attached, 128+N when signal N stopped running upgrades.
// - station: looks for targets every STATION_SCAN_MICROS (0.5 s); a target
//   present for the settle time is upgraded once; it stays done (or failed)
//   until it is unplugged, and a device plugged in again is upgraded again. SIGINT or
//   SIGTERM stops it: no new upgrade starts, each running one is asked to
//   stop at its next safe stop (the single upgrade's interruption), and the
//   station says where each one stopped. Exit status 0, or 128+N when an
//   upgrade was cut off.
// - A serial number that the log shows upgraded with this image already is
//   upgraded again, and marked so.
// - A worker that sends nothing for --silence-limit seconds (default 60) is
//   killed and its device ends as "hung"; one that dies without its report
//   ends as "crashed". Neither touches another device.

#include "cli/flash_io.h"
#include "cli/flash_options.h"

#include <string>

int RunAllCommand(const TFlashOptions& options, TFlashIo& io, const std::string& simulatedFolder);
int RunStationCommand(const TFlashOptions& options, TFlashIo& io,
                      const std::string& simulatedFolder);
// The station log's default path: station.sqlite in the state folder
// (StateFolder(), cli/host_system.h). Empty when there is none.
std::string DefaultStationLogPath();
// korvat-flash log: the latest attempts as a table, or every match as CSV
// or JSON Lines. Exit status 0, or 2 when the log cannot be read.
int RunLogCommand(const TFlashOptions& options, TFlashIo& io);
// korvat-flash dashboard: the site's page over the central record until a
// signal stops it. Exit status 0, or 2 when the record or the port cannot
// be opened. (Not in a build without the central record or the page: the
// options refuse it there.)
int RunDashboardCommand(const TFlashOptions& options, TFlashIo& io);
