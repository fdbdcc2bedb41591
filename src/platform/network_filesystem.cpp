#include "platform/network_filesystem.h"

#include "platform/network_filesystem_os.h"

#include <filesystem>
#include <string>

std::string NetworkFilesystemOf(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const std::u8string utf8(path.begin(), path.end());
    fs::path asked = fs::absolute(fs::path(utf8), error);
    if (error) {
        asked = fs::path(utf8);
    }
    // The file may be made on first use: its folder, or the nearest above
    // it that exists, is where it would lie.
    fs::path existing = asked;
    while (!existing.empty() && !fs::exists(existing, error)) {
        const fs::path parent = existing.parent_path();
        if (parent == existing) {
            break;
        }
        existing = parent;
    }
    return network_filesystem_os::KindOf(asked, existing);
}
