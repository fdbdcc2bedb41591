// A window that keeps to the rule: app/, image/ and a named header.
#include "app/window_operations.h"
#include "image/memory_map.h"
#include "platform/clock.h"
