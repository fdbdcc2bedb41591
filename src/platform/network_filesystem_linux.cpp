#include "platform/network_filesystem_os.h"

#include <sys/vfs.h>

#include <cstdint>

namespace {

// The filesystem types statfs reports for the network filesystems (see
// statfs(2)).
struct TNetworkType {
    std::uint32_t magic;
    const char* name;
};
constexpr TNetworkType NETWORK_TYPES[] = {
    {0x6969, "NFS"},
    {0x517B, "SMB"},
    {0xFF534D42, "CIFS"},
    {0xFE534D42, "SMB2"},
    {0x65735546, "FUSE"},
};

}  // namespace

namespace network_filesystem_os {

std::string KindOf(const std::filesystem::path&, const std::filesystem::path& existing)
{
    struct statfs info {};
    if (statfs(existing.c_str(), &info) != 0) {
        return "";
    }
    // f_type's width differs between architectures; the types are 32-bit.
    const auto type = static_cast<std::uint32_t>(info.f_type);
    for (const TNetworkType& network : NETWORK_TYPES) {
        if (network.magic == type) {
            return network.name;
        }
    }
    return "";
}

}  // namespace network_filesystem_os
