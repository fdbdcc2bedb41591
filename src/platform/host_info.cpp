// What the systems share of platform/host_info.h.

#include "platform/host_info.h"

std::string UtcNow()
{
    std::tm parts{};
    UtcParts(std::time(nullptr), &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}
