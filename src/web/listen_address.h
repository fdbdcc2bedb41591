#pragma once
// Where the station's page listens: "[ADDR:]PORT", loopback unless an
// address is given.

#include <string>

inline constexpr const char* WEB_DEFAULT_ADDRESS = "127.0.0.1";

struct TListenAddress {
    std::string address = WEB_DEFAULT_ADDRESS;
    int port = 0;
};

// "8080", "0.0.0.0:8080", "[::1]:8080" (an IPv6 address in brackets).
// The port is 0 (any free one) to 65535. Returns false and says why in *why.
bool ParseListenAddress(const std::string& text, TListenAddress* listen, std::string* why);

// Whether only this machine can reach `address`: 127.0.0.0/8, ::1,
// "localhost". Anything else (0.0.0.0, ::, a name, a LAN address) is read
// by whoever reaches the port, which the front end warns of.
bool IsLoopbackAddress(const std::string& address);
