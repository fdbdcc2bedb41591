/*
 * Judges a log's path by two separate checks, each returning an empty TDone to allow it or a
 * problem to refuse it. One goes by the filesystem holding the path, the other by the name itself.
 * Neither calls the other, so a caller that wants both rules must ask both.
 */
#include "station/log_place.h"

#include "platform/network_filesystem.h"
#include "platform/utf8_path.h"

#include <filesystem>

namespace {

bool PlaceAllowed(const std::string& path, bool allowNetwork, std::string* why)
{
    if (allowNetwork) {
        return true;
    }
    const std::string kind = NetworkFilesystemOf(path);
    if (kind.empty()) {
        return true;
    }
    *why = path + " is on a network filesystem (" + kind +
           "), where SQLite's file locking is not safe and the log can be corrupted";
    return false;
}

}  // namespace

TDone StationLogPlaceAllowed(const std::string& path, bool allowNetwork)
{
    std::string why;
    if (!PlaceAllowed(path, allowNetwork, &why)) {
        return TProblem(why);
    }
    return {};
}

TDone StationLogLinkAllowed(const std::string& path)
{
    namespace fs = std::filesystem;
    const fs::path name = PathFromUtf8(path);
    std::error_code unknown;
    // symlink_status looks at the link itself while exists follows it, so only a dangling link
    // gets past this test. A name not yet there is no link and is allowed.
    if (!fs::is_symlink(fs::symlink_status(name, unknown)) || fs::exists(name, unknown)) {
        return {};
    }
    return TProblem(path + " is a symbolic link to " + Utf8FromPath(fs::read_symlink(name, unknown)) +
                    ", which does not exist; a log is never made through a link");
}
