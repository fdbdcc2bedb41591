#pragma once
// Where a station may keep its log: not on a network filesystem, where
// SQLite's file locking is not safe and a log can be corrupted, unless the
// user says that filesystem locks safely. What the user can do instead is
// the front end's to say.

#include "platform/problem.h"

#include <string>

// Whether the station log at `path` may be opened there. Done when it lies
// on a local disk, cannot be told, or `allowNetwork`; otherwise the problem
// says what holds it and why that is refused. Asks the filesystem once;
// changes nothing.
TDone StationLogPlaceAllowed(const std::string& path, bool allowNetwork);
