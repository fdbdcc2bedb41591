#include "station/log_place.h"

#include "platform/network_filesystem.h"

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
