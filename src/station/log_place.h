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

// Whether `path` may be the station log's name: not a symbolic link to
// nothing, through which opening the log would make a file where the link
// points (a system folder, for a station run as root). Done for a path that
// is no link or a link to a file that exists; otherwise the problem says
// where the link points. Asks the filesystem; changes nothing.
TDone StationLogLinkAllowed(const std::string& path);
