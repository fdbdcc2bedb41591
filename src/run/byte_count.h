#pragma once
// How a run's trace and korvat-flash's messages write a number of bytes.

#include <string>

// "0 bytes", "1 byte", "4 bytes".
std::string ByteCount(long long count);
