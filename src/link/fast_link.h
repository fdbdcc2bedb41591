#pragma once
// The fast link: a process-wide setting, off by default, under which every
// wait ends as soon as the device has answered instead of running its fixed
// length. With it on:
// - the USB receive refill polls the chip's queue every FAST_POLL_INTERVAL_MS
//   on the clock seam and reads as soon as bytes are waiting; a refill still
//   reports no byte when nothing came within USB_REFILL_WAIT_MS;
// - the programming sequence drops the pause before each erase (the device
//   answers an erase only once it is done).
// The enter-bootloader phase keeps its pauses: the device needs them to start
// its bootloader, and says nothing when it has. The COM path's reads already
// return as soon as a byte arrives.

#include <cstdint>

#include "link/link_state.h"

// Selects the fast link. Only a front end sets it, before an upgrade.
inline bool& UseFastLink = LinkState.useFastLink;

inline constexpr std::uint32_t FAST_POLL_INTERVAL_MS = 1;
