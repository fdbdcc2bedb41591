/*
 * Writes a count with its unit, singular for exactly 1: -1 gives "-1 bytes".
 */
#include "run/byte_count.h"

std::string ByteCount(long long count)
{
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}
