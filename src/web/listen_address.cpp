/*
 * Splits a listen text into address and port, and tells whether an address is a loopback one.
 * Parsing checks the form only: the address is neither resolved nor tested for being an IP
 * address. The loopback test works on the text alone.
 */
#include "web/listen_address.h"

#include <algorithm>
#include <charconv>

namespace {

// Whether `text` is a dotted IPv4 address (four numbers 0..255); its
// first number in *first.
bool IsIpv4(const std::string& text, int* first)
{
    int parts = 0;
    std::size_t at = 0;
    // Running up to and including the size lets a trailing dot show as an empty last part, so
    // "1.2.3." is refused, as is an empty text.
    while (at <= text.size()) {
        const std::size_t dot = std::min(text.find('.', at), text.size());
        int value = -1;
        const auto [end, error] = std::from_chars(text.data() + at, text.data() + dot, value);
        if (dot == at || dot - at > 3 || error != std::errc() || end != text.data() + dot ||
            value > 255) {
            return false;
        }
        if (parts++ == 0) {
            *first = value;
        }
        at = dot + 1;
    }
    return parts == 4;
}

}  // namespace

bool ParseListenAddress(const std::string& text, TListenAddress* listen, std::string* why)
{
    *listen = TListenAddress{};
    std::string portText = text;
    // The last colon splits the text, so "[::1]:8080" gives "[::1]" and "8080". Without a colon
    // the whole text is the port and the default address stays.
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        std::string address = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
            address = address.substr(1, address.size() - 2);
        } else if (address.find(':') != std::string::npos) {
            *why = "\"" + text + "\": an IPv6 address goes in brackets, [::1]:8080";
            return false;
        }
        if (address.empty()) {
            *why = "\"" + text + "\": no address before the port";
            return false;
        }
        listen->address = address;
    }
    int port = -1;
    const auto [end, error] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The end test refuses "80a", which from_chars reads as 80.
    if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() ||
        port < 0 || port > 65535) {
        *why = "\"" + text + "\": the port must be a number from 0 to 65535, as [ADDR:]PORT";
        return false;
    }
    listen->port = port;
    return true;
}

bool IsLoopbackAddress(const std::string& address)
{
    int first = -1;
    if (IsIpv4(address, &first)) {
        return first == 127;
    }
    return address == "::1" || address == "localhost" || address == "0:0:0:0:0:0:0:1";
}
