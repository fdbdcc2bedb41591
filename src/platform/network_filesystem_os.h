#pragma once
// Between network_filesystem.cpp and the one file per platform: the common
// file finds where the path lies, the platform file asks the OS. Not for use
// outside platform/.

#include <filesystem>
#include <string>

namespace network_filesystem_os {

// Per platform. NetworkFilesystemOf's answer for `asked` (as given), whose
// nearest existing folder or file is `existing` (absolute).
std::string KindOf(const std::filesystem::path& asked, const std::filesystem::path& existing);

}  // namespace network_filesystem_os
