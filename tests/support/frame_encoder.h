#pragma once
// The wire form of a request or reply frame, built from the frame rules by
// hand (start pair, escapes, checksum, end byte) and independently of the
// host's SendFrame, so that a fault in the host's frame code is not mirrored
// in what the tests expect or what a scripted device answers.

#include <cstdint>
#include <vector>

std::vector<std::uint8_t> EncodeFrame(const std::vector<std::uint8_t>& payload);
