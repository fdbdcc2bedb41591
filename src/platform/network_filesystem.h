#pragma once
// Whether a file lies on a network filesystem, where SQLite's file locking
// is not to be trusted: NFS, SMB/CIFS, and FUSE (sshfs and other user-space
// filesystems, which cannot be told apart from here). One file per OS asks:
// on Linux statfs's filesystem type, on Windows a UNC path or a drive that
// GetDriveTypeW calls remote.

#include <string>

// The network filesystem that holds `path` (UTF-8), by name: "NFS", "SMB",
// "CIFS", "SMB2", "FUSE", "a UNC path", "a network drive"; empty when it is
// local or the system cannot tell. A path that does not exist yet is judged
// by the nearest folder above it that does (where the file would be made).
// Blocks for one query of the filesystem; changes nothing.
std::string NetworkFilesystemOf(const std::string& path);
