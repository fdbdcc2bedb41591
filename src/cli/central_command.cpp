// korvat-flash central init (cli/central_command.h).

#include "cli/central_command.h"

#include "station/central_log.h"

#include <ostream>

int RunCentralInitCommand(const TFlashOptions& options, TFlashIo& io)
{
    // The version is read before EnsureSchema, since afterwards an old record could no longer be
    // told from a current one. A failed connection is carried into `before`, so the one test below
    // covers both, and EnsureSchema runs only once connection and version read have succeeded.
    TCentralLog log;
    TDone done = log.Connect(options.central);
    TResult<int> before = done ? log.SchemaVersion() : TResult<int>(done.Problem());
    if (before) {
        done = log.EnsureSchema();
    }
    const TProblem* problem = !before ? &before.Problem() : !done ? &done.Problem() : nullptr;
    if (problem != nullptr) {
        io.err << "korvat-flash: central init: " << problem->Text() << "\n";
        return FLASH_EXIT_USAGE;
    }
    const int was = before.Value();
    io.out << "central record " << log.Shown() << ": ";
    // Version 0 is the record that had no tables yet; a version from 1 up to
    // CENTRAL_SCHEMA_VERSION - 1 was migrated.
    if (was == 0) {
        io.out << "made the tables schema_version and attempts (schema version "
               << CENTRAL_SCHEMA_VERSION << ")\n";
    } else if (was < CENTRAL_SCHEMA_VERSION) {
        io.out << "migrated the tables from schema version " << was << " to "
               << CENTRAL_SCHEMA_VERSION << "\n";
    } else {
        io.out << "the tables are up to date (schema version " << was << ")\n";
    }
    io.out << std::flush;
    return FLASH_EXIT_OK;
}
