#pragma once
// korvat-flash central init CONNINFO: the central record's tables made, or
// migrated to this program's version, as the database's owner
// (station/central_log.h). A site runs it once, before its stations and
// its grants, and again after a program whose record has a newer schema:
// stations and readers may not create tables, so they only find them.
//
// - Says what it found and what it did: the tables made, migrated from a
//   version, or already up to date.
// - Exit status 0, or 2 when the record cannot be used: a connection string
//   that cannot be read, a refused login, no server answering, a login that
//   may not create tables in the database. No message shows a password.
//
// Only with the central record (KORVAT_WITH_CENTRAL, central_command.cpp);
// a build without it refuses the CONNINFO in the options, and
// central_command_none.cpp only says so.

#include "cli/flash_io.h"
#include "cli/flash_options.h"

int RunCentralInitCommand(const TFlashOptions& options, TFlashIo& io);
