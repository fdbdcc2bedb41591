#pragma once
// Where a station may keep its log: not on a network filesystem, where
// SQLite's file locking is not safe and a log can be corrupted, unless the
// user says that filesystem locks safely. What the user can do instead is
// the front end's to say.

#include <string>

// Whether the station log at `path` may be opened there. Returns true when
// it lies on a local disk, cannot be told, or `allowNetwork`; false after
// putting into *why what holds it and why that is refused. Asks the
// filesystem once; changes nothing.
bool StationLogPlaceAllowed(const std::string& path, bool allowNetwork, std::string* why);

// Whether `path` may be the station log's name: not a symbolic link to
// nothing, through which opening the log would make a file where the link
// points (a system folder, for a station run as root). Returns true for a
// path that is no link or a link to a file that exists; false with *why.
// Asks the filesystem; changes nothing.
bool StationLogLinkAllowed(const std::string& path, std::string* why);
