// The station's policy: app/ and platform/ are below it; the CLI's table
// is above it, and the check must name the include.
#include "app/window_operations.h"
#include "platform/clock.h"
#include "cli/station_display.h"
