// A simulator file: the memory map is allowed, the host's frame code is not.
#include "image/memory_map.h"
#include "protocol/frame.h"
