#include "platform/network_filesystem_os.h"

#include <windows.h>

#include <algorithm>

namespace network_filesystem_os {

std::string KindOf(const std::filesystem::path& asked, const std::filesystem::path& existing)
{
    // \\server\share and \\?\UNC\server\share (either slash); \\?\C:\ is a
    // local drive.
    std::wstring text = asked.native();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    const bool extended = text.rfind(L"\\\\?\\", 0) == 0;
    if ((!extended && text.rfind(L"\\\\", 0) == 0) || text.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        return "a UNC path";
    }
    // A mapped letter is a remote drive; GetDriveTypeW wants the root with
    // its separator.
    const std::filesystem::path root = existing.root_name() / existing.root_directory();
    if (!root.empty() && GetDriveTypeW(root.c_str()) == DRIVE_REMOTE) {
        return "a network drive";
    }
    return "";
}

}  // namespace network_filesystem_os
