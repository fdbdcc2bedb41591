#include "platform/network_filesystem.h"

#include "platform/network_filesystem_os.h"

#include <filesystem>
#include <string>

std::string NetworkFilesystemOf(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const std::u8string utf8(path.begin(), path.end());
    // As given: mingw's absolute() takes a UNC path's \\server for a folder
    // of the current drive.
    const fs::path asked(utf8);
    // The file may be made on first use: its folder, or the nearest above
    // it that exists, is where it would lie.
    fs::path existing = fs::absolute(asked, error);
    if (error) {
        existing = asked;
    }
    while (!existing.empty() && !fs::exists(existing, error)) {
        const fs::path parent = existing.parent_path();
        if (parent == existing) {
            break;
        }
        existing = parent;
    }
    return network_filesystem_os::KindOf(asked, existing);
}
