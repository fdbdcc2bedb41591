#pragma once
// How korvat-flash writes a number of bytes in its messages and its trace.

#include <string>

// "0 bytes", "1 byte", "4 bytes".
std::string ByteCount(long long count);
